/*
 * Turns the textual mode, path and range settings into checked values. Unknown or malformed text
 * comes back as an error that quotes the input, never as a silent default. The functions share no
 * state, so they can be called in any order.
 */
#include "proxycore/xhttp/xhttp_settings.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace velmo::proxycore::xhttp {
namespace {

bool isPathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '/' || c == '-';
}

}  // namespace

std::string_view modeName(Mode mode) noexcept {
  switch (mode) {
    case Mode::streamOne:
      return "stream-one";
    case Mode::streamUp:
      return "stream-up";
    case Mode::packetUp:
      return "packet-up";
  }
  return "unknown";
}

Result<Mode> resolveClientMode(std::string_view mode, Security security, bool hasDownloadSettings) {
  if (mode.empty() || mode == "auto") {
    // Only an empty or "auto" mode looks at security and hasDownloadSettings; a mode named
    // outright is taken as it stands.
    if (security == Security::reality) return hasDownloadSettings ? Mode::streamUp : Mode::streamOne;
    return Mode::packetUp;
  }
  if (mode == "stream-one") return Mode::streamOne;
  if (mode == "stream-up") return Mode::streamUp;
  if (mode == "packet-up") return Mode::packetUp;
  return fail("unknown xhttp mode \"" + std::string(mode) + "\"");
}

Result<std::vector<Mode>> acceptedServerModes(std::string_view mode) {
  if (mode.empty() || mode == "auto") return std::vector{Mode::streamOne, Mode::streamUp, Mode::packetUp};
  // A stream-up server also takes stream-one, whereas the other two named modes admit only
  // themselves.
  if (mode == "stream-up") return std::vector{Mode::streamOne, Mode::streamUp};
  if (mode == "stream-one") return std::vector{Mode::streamOne};
  if (mode == "packet-up") return std::vector{Mode::packetUp};
  return fail("unknown xhttp mode \"" + std::string(mode) + "\"");
}

Result<std::string> normalizePath(std::string_view configured) {
  // The service allows 1 to 100 characters after the "/"; the bare root is the reference's default.
  const bool valid = !configured.empty() && configured.size() <= 101 && configured.front() == '/' &&
                     std::all_of(configured.begin(), configured.end(), isPathChar);
  // A '?' also fails isPathChar, so this test has to come before the general one for its more
  // specific message to be seen.
  if (configured.find('?') != std::string_view::npos) {
    return fail("xhttp path \"" + std::string(configured) + "\" has a query string, which is not supported");
  }
  if (!valid) return fail("invalid xhttp path \"" + std::string(configured) + "\"");
  std::string path(configured);
  if (path.back() != '/') path.push_back('/');
  return path;
}

Result<Range> parseRange(std::string_view text) {
  const auto number = [](std::string_view digits) -> std::optional<uint32_t> {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first foreign character, so end must reach the end of the digits: in
    // "1-2-3" the second part "2-3" stops at its dash and is refused. 2147483648 fits uint32_t but
    // is over the limit.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > 0x7fffffff)
      return std::nullopt;
    return value;
  };
  const size_t dash = text.find('-');
  // Without a dash, substr takes the whole text and high repeats low. "-5" leaves an empty low end
  // and fails.
  const auto low = number(text.substr(0, dash));
  const auto high = dash == std::string_view::npos ? low : number(text.substr(dash + 1));
  if (!low || !high)
    return fail("\"" + std::string(text) + "\" is not a number or a range such as \"100-1000\"");
  // "900-600" becomes {600, 900}, so min never exceeds max, which contains() relies on.
  return Range{std::min(*low, *high), std::max(*low, *high)};
}

}  // namespace velmo::proxycore::xhttp
