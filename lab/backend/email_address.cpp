/*
 * Brings a typed address into one spelling for comparison, and separately checks an address
 * against a loose pattern and a length limit.
 */
#include "lab/backend/email_address.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

namespace velmo::lab {

std::string normalizeEmail(std::string_view typed) {
  auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  auto first = std::find_if(typed.begin(), typed.end(), notBlank);
  // For all-blank input this is the beginning while first is the end, so the result is empty.
  auto last = std::find_if(typed.rbegin(), typed.rend(), notBlank).base();
  std::string email = first < last ? std::string(first, last) : std::string();
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

bool plausibleEmail(const std::string& email) {
  static const std::regex pattern(R"(^[^@\s"<>]+@[^@\s"<>]+\.[^@\s"<>.]+$)");
  return email.size() <= 254 && std::regex_match(email, pattern);
}

}  // namespace velmo::lab
