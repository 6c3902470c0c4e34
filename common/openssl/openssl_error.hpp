#pragma once
// The one place that turns OpenSSL's error queue into text, for every component that uses OpenSSL.
#include <string>
#include <string_view>

namespace velmo {

// "<operation>: <first queued OpenSSL reason>" (or "failed" when the queue is empty); clears the queue.
[[nodiscard]] std::string openSslErrorText(std::string_view operation);

// For calls that cannot fail short of memory exhaustion or a broken OpenSSL installation (hashing with
// the default provider): an invariant failure (common/fatal.hpp) with the operation and OpenSSL's reason.
[[noreturn]] void openSslFatal(std::string_view operation);

}  // namespace velmo
