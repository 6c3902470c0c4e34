/*
 * Turns OpenSSL's error queue into text, and ends the process for failures that callers cannot
 * handle.
 */
#include "proxycore/crypto/openssl_ptr.hpp"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace velmo::proxycore {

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
  // Only the oldest error is reported; the rest are dropped so that a later failure does not pick
  // them up.
  ERR_clear_error();
  return text;
}

void openSslFatal(std::string_view operation) {
  std::string text = openSslErrorText(operation);
  std::fprintf(stderr, "fatal OpenSSL failure: %s\n", text.c_str());
  std::abort();
}

}  // namespace velmo::proxycore
