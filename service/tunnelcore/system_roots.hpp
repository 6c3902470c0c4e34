#pragma once
// The operating system's trust anchors for HTTPS, for the probe's TLS client.
#include <cstdint>
#include <vector>

namespace velmo::tunnelcore {

// The root certificates (DER) of the system's own store where OpenSSL cannot read it (Windows' ROOT
// store); empty where OpenSSL's default paths are the system store (Linux's /etc/ssl).
[[nodiscard]] std::vector<std::vector<uint8_t>> systemRootCertificates();

}  // namespace velmo::tunnelcore
