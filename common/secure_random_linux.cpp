/*
 * Fills the buffer from getrandom, looping because one call may deliver fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "common/secure_random.hpp"

namespace velmo {

Result<> secureRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, so it is repeated.
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("getrandom", errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace velmo
