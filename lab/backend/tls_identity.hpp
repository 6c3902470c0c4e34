#pragma once
// The lab's own certificate authority and the server certificate it signs, kept in the state directory.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmo::lab {

struct TlsFiles {
  std::filesystem::path caCertificate;  // ca.pem: what the lab client build trusts
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};

// Makes the CA (P-256) unless ca.pem and ca-key.pem exist, and a server certificate for 127.0.0.1, ::1,
// localhost and extraNames (IP addresses or DNS names) unless one for exactly those names exists and is
// still valid. Keys are written readable by the owner only.
[[nodiscard]] Result<TlsFiles> ensureTlsIdentity(const std::filesystem::path& stateDir,
                                                 const std::vector<std::string>& extraNames);

}  // namespace velmo::lab
