#pragma once
// Runs a coroutine to its end from a test. QCoro::waitFor of QCoro 0.8 never returns for a task that
// has already finished with an exception, so failures are caught inside a coroutine and rethrown here.

#include <qcoro/qcorotask.h>
#include <exception>
#include <optional>
#include <type_traits>

namespace velmo::client::testing {

namespace detail {

template <typename T>
QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr* failure) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    *failure = std::current_exception();
  }
  co_return std::nullopt;
}

inline QCoro::Task<bool> capture(QCoro::Task<void> task, std::exception_ptr* failure) {
  try {
    co_await std::move(task);
  } catch (...) {
    *failure = std::current_exception();
  }
  co_return true;
}

}  // namespace detail

template <typename T>
T await(QCoro::Task<T> task) {
  std::exception_ptr failure;
  auto result = QCoro::waitFor(detail::capture(std::move(task), &failure));
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace velmo::client::testing
