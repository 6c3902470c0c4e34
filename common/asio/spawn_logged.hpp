#pragma once
// co_spawn for coroutines nobody waits on. asio::detached drops whatever such a coroutine throws, and an
// exception that reaches the executor's run() ends the process; this completion handler writes it to a log
// instead, so one failing session or task neither vanishes unseen nor takes the others with it.
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

// Receives one line without a line break.
using FailureLog = std::function<void(std::string_view line)>;

// The exception's what(), or "unknown exception" for one not derived from std::exception.
[[nodiscard]] inline std::string describeException(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

inline void logToStandardError(std::string_view line) { std::cerr << line << '\n'; }

// A co_spawn completion token: logs "<name>: <exception text>" when the coroutine ends by an exception and
// ignores any value it returns.
class LogFailure {
 public:
  LogFailure(std::string name, FailureLog log) : _name(std::move(name)), _log(std::move(log)) {}

  template <typename... Value>
  void operator()(const std::exception_ptr& failure, Value&&...) const {
    if (!failure) return;
    try {
      _log(_name + ": " + describeException(failure));
    } catch (...) {
      // A log that fails itself has nowhere left to report; the session is already over.
    }
  }

 private:
  std::string _name;
  FailureLog _log;
};

// Starts `task` on `where` (an executor or an execution context); see LogFailure.
template <typename ExecutorOrContext, typename Awaitable>
void spawnLogged(ExecutorOrContext&& where, Awaitable&& task, std::string name,
                 FailureLog log = logToStandardError) {
  boost::asio::co_spawn(std::forward<ExecutorOrContext>(where), std::forward<Awaitable>(task),
                        LogFailure(std::move(name), std::move(log)));
}

}  // namespace velmo
