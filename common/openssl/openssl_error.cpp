/*
 * Builds one line from the oldest queued OpenSSL error; openSslFatal hands that line to fatal.
 */
#include "common/openssl/openssl_error.hpp"

#include <openssl/err.h>

#include "common/fatal.hpp"

namespace velmo {

std::string openSslErrorText(std::string_view operation) {
  std::string text(operation);
  text += ": ";
  unsigned long code = ERR_get_error();
  if (code == 0) {
    text += "failed";
  } else {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += buffer;
  }
  // Entries left behind could be reported as the cause of a later failure.
  ERR_clear_error();
  return text;
}

void openSslFatal(std::string_view operation) { fatal("OpenSSL: " + openSslErrorText(operation)); }

}  // namespace velmo
