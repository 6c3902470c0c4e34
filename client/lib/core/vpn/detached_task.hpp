#pragma once
// Work the controller starts without waiting for it (heartbeat, memory writes, a scheduled stop).
// Its failures help nobody, so they end here rather than inside QCoro, which would drop them silently.

#include <qcoro/qcorotask.h>
#include <exception>
#include <typeinfo>

#include "client/lib/core/api/api_errors.hpp"

namespace velmo::client {

inline void runDetached(QCoro::Task<> task) {
  [](QCoro::Task<> work) -> QCoro::Task<> {
    try {
      co_await std::move(work);
    } catch (const std::exception&) {
    }
  }(std::move(task));
}

// The name of a failure's kind for log lines ("ApiException", "NetworkException", ...).
[[nodiscard]] inline const char* exceptionTypeName(const std::exception& failure) {
  if (dynamic_cast<const ApiException*>(&failure)) return "ApiException";
  if (dynamic_cast<const NetworkException*>(&failure)) return "NetworkException";
  if (dynamic_cast<const FormatException*>(&failure)) return "FormatException";
  return "Exception";
}

}  // namespace velmo::client
