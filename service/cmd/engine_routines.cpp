/*
 * Parses the endpoint and address-list text of a start request, turns a host into one IP address,
 * and maps a start's error to a status code. Input text is handled as string views and copied only
 * into results, and bad input comes back as a failed Result. The functions share no state, so they
 * can be called in any order.
 */
#include "service/cmd/engine_routines.hpp"

#include <charconv>
#include <chrono>

#include "service/cmd/status.hpp"

namespace velmo::cmd {
namespace {

constexpr std::chrono::seconds kLookupLimit{5};

Error addressError(std::string_view address, std::string_view why) {
  std::string text = "address ";
  text += address;
  text += ": ";
  text += why;
  return Error(std::move(text));
}

// Unlike std::isspace, this fixed set does not depend on the locale and is defined for negative
// char values, so UTF-8 bytes simply do not match.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Host and port text at the last colon, with the bracket rules of host:port notation.
Result<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view hostport) {
  constexpr std::string_view missingPort = "missing port in address";
  constexpr std::string_view tooManyColons = "too many colons in address";
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return fail(addressError(hostport, missingPort));

  std::string_view host;
  size_t noOpenFrom = 0;
  size_t noCloseFrom = 0;
  // The colon found above proves the text is not empty, so front() is valid here.
  if (hostport.front() == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail(addressError(hostport, "missing ']' in address"));
    if (end + 1 == hostport.size()) return fail(addressError(hostport, missingPort));
    // The last colon must directly follow the bracket. "[::1]:443" has end 4 and colon 5 and
    // passes; "[::1]:80:90" has its last colon at 8 and reports too many colons; "[::1]x:80"
    // reports a missing port.
    if (end + 1 != colon) {
      return fail(addressError(hostport, hostport[end + 1] == ':' ? tooManyColons : missingPort));
    }
    host = hostport.substr(1, end - 1);
    // The two offsets step past the bracket pair just accepted, so the searches below find only
    // stray brackets.
    noOpenFrom = 1;
    noCloseFrom = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail(addressError(hostport, tooManyColons));
  }
  if (hostport.find('[', noOpenFrom) != std::string_view::npos) {
    return fail(addressError(hostport, "unexpected '[' in address"));
  }
  if (hostport.find(']', noCloseFrom) != std::string_view::npos) {
    return fail(addressError(hostport, "unexpected ']' in address"));
  }
  // Both parts are views into the caller's text, and the port part may be empty, as in "host:".
  return std::pair{host, hostport.substr(colon + 1)};
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

Result<HostPort> splitEndpoint(std::string_view text) {
  auto parts = splitHostPort(trimSpace(text));
  if (!parts) return fail(parts.error());
  const auto [host, portText] = *parts;
  uint16_t port = 0;
  const auto* last = portText.data() + portText.size();
  // The uint16_t target makes 65536 fail as out of range, and comparing `end` with `last` rejects
  // trailing text such as "80x".
  auto [end, ec] = std::from_chars(portText.data(), last, port);
  if (portText.empty() || portText.front() == '-' || ec != std::errc() || end != last || port == 0) {
    return fail("некорректный порт ноды");
  }
  return HostPort{std::string(host), port};
}

Result<IpAddress> resolve(Network& network, std::string_view host) {
  // A literal needs no lookup and is returned unchanged; only lookup results have an IPv4-mapped
  // address unmapped.
  if (auto literal = IpAddress::parse(host)) return *literal;
  auto found = network.lookupHost(host, kLookupLimit);
  if (!found) return fail(found.error());
  for (const auto& address : *found) {
    if (address.isV4()) return address;
    if (address.isV4Mapped()) return address.unmap();
  }
  if (found->empty()) return fail("у ноды нет адресов");
  // Reached only when the loop met no IPv4 address, so this is the resolver's first IPv6 result;
  // the empty check above must come before front().
  return found->front();
}

Result<std::vector<IpAddress>> parseAddrs(std::string_view text) {
  std::vector<IpAddress> addresses;
  while (true) {
    const size_t comma = text.find(',');
    const auto item = trimSpace(text.substr(0, comma));
    if (!item.empty()) {
      auto address = IpAddress::parse(item);
      if (!address) return fail(address.error());
      addresses.push_back(std::move(*address));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return addresses;
}

std::string_view classify(const Error& error) {
  // The order decides for an error that matches both kinds: it counts as no internet.
  if (error.is(ErrorKind::noInternet)) return code::noInternet;
  if (error.is(ErrorKind::networkOperation)) return code::serverUnreachable;
  return code::tunnelFailed;
}

}  // namespace velmo::cmd
