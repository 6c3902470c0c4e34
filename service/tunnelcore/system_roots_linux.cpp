/*
 * Returns an empty list, which makes the probe's TLS setup load OpenSSL's default paths.
 */
#include "service/tunnelcore/system_roots.hpp"

namespace velmo::tunnelcore {

std::vector<std::vector<uint8_t>> systemRootCertificates() { return {}; }

}  // namespace velmo::tunnelcore
