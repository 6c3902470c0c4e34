#pragma once
// E-mail addresses as the backend keys accounts and requests by them.

#include <string>
#include <string_view>

namespace velmo::lab {

// Surrounding blanks removed, letters in lower case, so "Ann@Example.com " and "ann@example.com" are
// one account.
[[nodiscard]] std::string normalizeEmail(std::string_view typed);

// A local part, "@" and a dotted domain, without blanks or quotes, at most 254 characters.
[[nodiscard]] bool plausibleEmail(const std::string& email);

}  // namespace velmo::lab
