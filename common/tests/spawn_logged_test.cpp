/*
 * Runs small coroutines through spawnLogged on a local io_context and compares the lines passed to
 * the log callback. Exceptions must end up there and not come out of io.run(), even when the
 * callback itself throws.
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/asio/spawn_logged.hpp"

namespace velmo {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> throwRuntimeError() {
  throw std::runtime_error("read body: connection reset");
  // Never reached, but it makes the function a coroutine: without it the throw would happen at the
  // call, before spawnLogged had anything to run.
  co_return;
}

asio::awaitable<int> throwInteger() {
  throw 7;
  co_return 0;
}

asio::awaitable<int> returnValue() { co_return 42; }

// A parameter, not a lambda capture: a coroutine lambda's captures die with the lambda, before it runs.
asio::awaitable<void> setFlag(bool& flag) {
  flag = true;
  co_return;
}

struct SpawnLoggedCase {
  const char* label;
  // Each case sets one of the two pointers and leaves the other null, because awaitables of
  // different result types are different types.
  asio::awaitable<void> (*voidTask)();
  asio::awaitable<int> (*intTask)();
  std::vector<std::string> expected;
};

TEST(SpawnLogged, ExceptionsAreLoggedWithTheTaskNameAndTheLoopKeepsRunning) {
  const SpawnLoggedCase cases[] = {
      {"std::exception", throwRuntimeError, nullptr, {"session 3: read body: connection reset"}},
      {"other exception", nullptr, throwInteger, {"session 3: unknown exception"}},
      {"value returned", nullptr, returnValue, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    asio::io_context io;
    std::vector<std::string> lines;
    auto log = [&](std::string_view line) { lines.emplace_back(line); };
    if (c.voidTask) spawnLogged(io, c.voidTask(), "session 3", log);
    if (c.intTask) spawnLogged(io, c.intTask(), "session 3", log);
    bool laterTaskRan = false;
    // Queued before run() on the same loop, so its flag shows that the loop went on after the
    // first task's exception.
    spawnLogged(io, setFlag(laterTaskRan), "later", log);
    EXPECT_NO_THROW(io.run());
    EXPECT_EQ(lines, c.expected);
    EXPECT_TRUE(laterTaskRan);
  }
}

TEST(SpawnLogged, AFailingLogDoesNotEscapeIntoTheLoop) {
  asio::io_context io;
  spawnLogged(io, throwRuntimeError(), "session",
              [](std::string_view) { throw std::runtime_error("disk full"); });
  EXPECT_NO_THROW(io.run());
}

}  // namespace
}  // namespace velmo
