// Feeds arbitrary request lines to the XHTTP request parsers: the input's lines are the :path, the
// Referer and a configured path. Nothing may crash, and accepted values must honour their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxycore/xhttp/padding.hpp"
#include "proxycore/xhttp/request_target.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

using namespace velmo::proxycore::xhttp;

namespace {

// Cuts the first line off the input. Without a newline it returns the rest and leaves nothing, so
// "a\nb" gives "a", then "b", then an empty line.
std::string_view takeLine(std::string_view& input) {
  const size_t newline = input.find('\n');
  const std::string_view line = input.substr(0, newline);
  // The end is handled apart because npos + 1 wraps to 0 and would hand back the whole input
  // again.
  input = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view path = takeLine(input);
  const std::string_view referer = takeLine(input);
  const std::string_view configured = takeLine(input);

  if (auto normalised = normalizePath(configured)) {
    // An abort is how a broken rule becomes a finding for the fuzzer; rejected input just passes
    // by.
    if (normalised->empty() || normalised->front() != '/' || normalised->back() != '/') std::abort();
    if (auto target = matchRequestTarget(path, *normalised)) {
      if (target->sessionId.find('/') != std::string_view::npos) std::abort();
      // An empty sequence must not parse as a number, or a request without one would look
      // numbered.
      if (auto seq = parseSeq(target->seq); seq && target->seq.empty()) std::abort();
    }
  }
  (void)matchRequestTarget(path, "/");
  // A value cannot be longer than the string that contains it.
  if (auto length = queryValueLength(referer, "x_padding"); length && *length > referer.size()) std::abort();
  (void)paddingAccepted(referer, path, Range{100, 1000});
  (void)paddingAccepted(std::nullopt, path, Range{0, 10});
  (void)resolveClientMode(configured, Security::reality, !path.empty());
  (void)acceptedServerModes(referer);
  return 0;
}
