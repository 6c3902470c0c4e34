#pragma once
// A small HTTPS client for the tests: one request per connection, the server verified against the
// lab CA as the client build does (certificate chain and the IP address in the certificate).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmo::lab::testing {

struct HttpsReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

struct HttpsCall {
  HttpsCall(std::string method_, std::string target_, std::string body_ = {},
            std::string acceptLanguage_ = {}, std::string authorization_ = {})
      : method(std::move(method_)),
        target(std::move(target_)),
        body(std::move(body_)),
        acceptLanguage(std::move(acceptLanguage_)),
        authorization(std::move(authorization_)) {}

  std::string method;
  std::string target;
  std::string body;
  std::string acceptLanguage;
  std::string authorization;
  std::vector<std::pair<std::string, std::string>> extraHeaders;
};

[[nodiscard]] Result<HttpsReply> httpsRequest(uint16_t port, const std::filesystem::path& caFile,
                                              const HttpsCall& call,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sends raw bytes over TLS and answers whatever comes back until the server closes.
[[nodiscard]] Result<std::string> httpsRaw(uint16_t port, const std::filesystem::path& caFile,
                                           const std::string& bytes);

}  // namespace velmo::lab::testing
