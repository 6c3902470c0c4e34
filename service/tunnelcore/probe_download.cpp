/*
 * Runs the probe as a coroutine on the dialer's executor while the calling thread blocks on a
 * Report for the result. Each round turns the current URL into a Target, dials a new connection,
 * adds TLS for https and sends one GET; the Answer is either a redirect for the next round or the
 * final verdict. One timer spans all rounds: it sets the Deadline's flag and closes the current
 * connection, so pending I/O fails and the flag names the cause. Call probeDownload from outside
 * the executor's thread, or the wait blocks the exchange it waits for.
 */
#include "service/tunnelcore/probe_download.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/ip.hpp"
#include "service/tunnelcore/probe_connection.hpp"
#include "service/tunnelcore/proxy_dialer.hpp"

namespace velmo::tunnelcore {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
namespace urls = boost::urls;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kMaxRedirects = 10;
// How long past the deadline the probe waits for its own exchange to report: enough for a closed stream
// to fail its pending read, not for a dial that ignores the deadline.
constexpr std::chrono::milliseconds kReportGrace{500};
constexpr std::string_view kDeadlineText = "probe deadline exceeded";
constexpr std::string_view kNoDataText = "данные через обходной канал не идут";

// One request's destination, read from an absolute http or https URL.
struct Target {
  bool tls = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string hostHeader;
  std::string requestTarget;
};

Result<Target> targetOf(const urls::url_view& url) {
  Target target;
  if (url.scheme_id() == urls::scheme::https) {
    target.tls = true;
  } else if (url.scheme_id() != urls::scheme::http) {
    return fail("unsupported protocol scheme \"" + std::string(url.scheme()) + "\"");
  }
  // For an IPv6 literal host() keeps the brackets, and the certificate check needs the bare
  // address: [::1] becomes ::1.
  if (url.host_type() == urls::host_type::ipv6) {
    target.host = url.host_ipv6_address().to_string();
  } else {
    target.host = url.host();
  }
  if (target.host.empty()) return fail("no host in request URL");
  target.port = target.tls ? 443 : 80;
  if (url.has_port()) {
    if (url.port().empty() || url.port_number() == 0)
      return fail("invalid port \"" + std::string(url.port()) + "\"");
    target.port = url.port_number();
  }
  // Taken as written in the URL, so an explicit port and IPv6 brackets stay in the Host header.
  target.hostHeader = url.encoded_host_and_port();
  target.requestTarget = url.encoded_target();
  if (target.requestTarget.empty() || target.requestTarget.front() != '/') {
    target.requestTarget.insert(0, "/");
  }
  return target;
}

// Other 3xx codes, such as 304, are not followed and end as an HTTP status failure.
bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The deadline of the whole probe, and the connection it must close when it passes.
struct Deadline {
  bool passed = false;
  ProbeConnection* connection = nullptr;
};

// What ended an operation: the deadline, the core's stream, or the protocol layer above it.
std::string causeOf(const Deadline& deadline, ProbeConnection& connection,
                    const boost::system::error_code& code) {
  // Checked first, because the timer's close() can leave an error on the stream that would hide
  // the deadline.
  if (deadline.passed) return std::string(kDeadlineText);
  return connection.transport().lastError().value_or(code.message());
}

// The answer to one request: a redirect to follow, or the probe's verdict.
struct Answer {
  std::string location;  // non-empty for a redirect
  unsigned status = 200;
  Result<> verdict;
};

Error statusFailure(unsigned status) { return Error("проверка канала: HTTP " + std::to_string(status)); }

// A failed Result means the exchange broke before an answer was read, and probe() puts the
// request's URL in front of it. A bad status or a short body comes back inside Answer::verdict
// instead, which probe() returns unchanged.
asio::awaitable<Result<Answer>> exchange(ProbeConnection& connection, const Deadline& deadline,
                                         const Target& target, int64_t minBytes) {
  http::request<http::empty_body> request(http::verb::get, target.requestTarget, 11);
  request.set(http::field::host, target.hostHeader);
  request.set(http::field::user_agent, "velmovpn-service");
  request.set(http::field::connection, "close");
  if (auto [error, n] = co_await http::async_write(connection, request, kTuple); error) {
    co_return fail("write request: " + causeOf(deadline, connection, error));
  }

  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Beast's default limit would reject a large response body, although only minBytes of it are
  // read.
  parser.body_limit(boost::none);
  if (auto [error, n] = co_await http::async_read_header(connection, buffer, parser, kTuple); error) {
    co_return fail("read response: " + causeOf(deadline, connection, error));
  }
  const unsigned status = parser.get().result_int();
  if (isRedirect(status)) {
    const auto location = parser.get()[http::field::location];
    // A redirect without a Location falls through to the status check below.
    if (!location.empty()) co_return Answer{std::string(location), status, {}};
  }
  if (status != 200) co_return Answer{{}, status, fail(statusFailure(status))};

  std::array<char, 16384> chunk{};
  int64_t received = 0;
  std::optional<std::string> stop;
  // A pass asks for one chunk at most and for no more than is still missing: for 20000 bytes,
  // 16384 and then 3616. With minBytes at 0 or less the loop is skipped and a 200 alone succeeds.
  while (received < minBytes && !parser.is_done()) {
    const size_t wanted =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), minBytes - received));
    parser.get().body().data = chunk.data();
    parser.get().body().size = wanted;
    auto [error, n] = co_await http::async_read(connection, buffer, parser, kTuple);
    // The parser lowers size to the space left unused, so the difference is what arrived, counted
    // even if the read also ended in an error.
    received += static_cast<int64_t>(wanted - parser.get().body().size);
    // The chunk is full, which is no failure; the loop condition decides whether another is
    // needed.
    if (error == http::error::need_buffer) continue;
    if (error == http::error::partial_message || error == asio::error::eof ||
        error == ssl::error::stream_truncated) {
      // stop stays empty here, which gives the text "unexpected EOF". Once the deadline has
      // passed, the same codes can come from the timer's close(), so they go on to causeOf.
      if (!deadline.passed) break;  // the body ended early, reported below as such
    }
    if (error) {
      stop = causeOf(deadline, connection, error);
      break;
    }
  }
  if (received >= minBytes) co_return Answer{};
  co_return Answer{{},
                   status,
                   fail(std::string(kNoDataText) + ": получено " + std::to_string(received) + " из " +
                        std::to_string(minBytes) + " байт (" + stop.value_or("unexpected EOF") + ")")};
}

// One request on a new connection through the dialer.
asio::awaitable<Result<Answer>> fetch(ProxyDialer& dialer, Deadline& deadline, const Target& target,
                                      int64_t minBytes) {
  const std::string destination = "tcp:" + joinHostPort(target.host, target.port);
  auto dialed = co_await dialer.dialTcp(destination);
  // During the dial the timer has no connection to close and can only set the flag, so a late dial
  // is noticed here, and a stream that did open is dropped unused.
  if (deadline.passed) co_return fail("dial " + destination + ": " + std::string(kDeadlineText));
  if (!dialed) co_return fail("dial " + destination + ": " + dialed.error().text());
  ProbeConnection connection(co_await asio::this_coro::executor, std::move(*dialed));
  deadline.connection = &connection;
  Result<> secured;
  if (target.tls) secured = co_await connection.startTls(target.host);
  // Preset for a handshake cut off by the deadline, whose own error would only describe the closed
  // stream.
  Result<Answer> answer = fail("tls handshake: " + std::string(kDeadlineText));
  if (!secured) {
    if (!deadline.passed) answer = fail(std::move(secured.error()));
  } else {
    answer = co_await exchange(connection, deadline, target, minBytes);
  }
  // The timer can still fire after this connection is destroyed, for instance during the next
  // redirect's dial, and must not find a pointer to it.
  deadline.connection = nullptr;
  co_return answer;
}

asio::awaitable<Result<>> probe(ProxyDialer& dialer, std::string url, int64_t minBytes,
                                std::chrono::milliseconds timeLimit) {
  // Shared with the timer's handler, which may already be queued when this coroutine returns and
  // then runs after it.
  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(co_await asio::this_coro::executor, timeLimit);
  timer.async_wait([deadline](const boost::system::error_code& error) {
    // Destroying the timer when the probe ends cancels the wait, which arrives here as an error.
    if (error) return;
    deadline->passed = true;
    if (deadline->connection) deadline->connection->transport().close();
  });

  auto parsed = urls::parse_uri(url);
  if (!parsed.has_value()) co_return fail("parse \"" + url + "\": " + parsed.error().message());
  urls::url current(*parsed);
  for (int redirects = 0;; ++redirects) {
    const std::string request = "Get \"" + std::string(current.buffer()) + "\"";
    auto target = targetOf(current);
    if (!target) co_return fail(target.error().wrap(request));
    auto answer = co_await fetch(dialer, *deadline, *target, minBytes);
    if (!answer) co_return fail(answer.error().wrap(request));
    if (answer->location.empty()) co_return std::move(answer->verdict);
    // At redirects == 9 the tenth request has been answered, so another redirect ends the probe
    // and at most ten GETs go out.
    if (redirects + 1 >= kMaxRedirects) co_return fail(request + ": stopped after 10 redirects");
    auto reference = urls::parse_uri_reference(answer->location);
    urls::url next;
    // A location that cannot be followed leaves the redirect as the answer.
    if (!reference.has_value() || urls::resolve(current, *reference, next).has_error()) {
      co_return fail(statusFailure(answer->status));
    }
    current = std::move(next);
  }
}

// Where the exchange, which runs on the dialer's executor, leaves its result for the waiting caller.
struct Report {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<>> result;
};

}  // namespace

Result<> probeDownload(ProxyDialer& dialer, std::string_view url, int64_t minBytes,
                       std::chrono::milliseconds timeLimit) {
  // Shared with the completion handler, which may run after this call has timed out and returned.
  // The coroutine gets its own copy of the URL for the same reason.
  auto report = std::make_shared<Report>();
  asio::co_spawn(dialer.executor(), probe(dialer, std::string(url), minBytes, timeLimit),
                 [report](std::exception_ptr thrown, Result<> result) {
                   std::lock_guard lock(report->mutex);
                   report->result = thrown ? fail("probe: unexpected exception") : std::move(result);
                   report->done.notify_all();
                 });
  std::unique_lock lock(report->mutex);
  // A limit of 5000 ms makes this wait up to 5500 ms. The predicate covers spurious wakeups and a
  // result stored before the wait began.
  if (!report->done.wait_for(lock, timeLimit + kReportGrace, [&] { return report->result.has_value(); })) {
    return fail("Get \"" + std::string(url) + "\": " + std::string(kDeadlineText));
  }
  return std::move(*report->result);
}

}  // namespace velmo::tunnelcore
