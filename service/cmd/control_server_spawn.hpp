#pragma once
// Starts a coroutine whose escaping exception is logged. asio::detached would drop it without a word.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <string>
#include <utility>

#include "service/cmd/service_log.hpp"

namespace velmo::cmd {

// "<what>: <exception text>" goes to the log.
inline void spawnLogged(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work,
                        std::string what, Logger& log) {
  boost::asio::co_spawn(executor, std::move(work),
                        [&log, what = std::move(what)](std::exception_ptr failure) {
                          if (!failure) return;
                          try {
                            std::rethrow_exception(failure);
                          } catch (const std::exception& e) {
                            log.print(what + ": " + e.what());
                          } catch (...) {
                            log.print(what + ": unknown exception");
                          }
                        });
}

}  // namespace velmo::cmd
