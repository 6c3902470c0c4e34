/*
 * Follows one state directory through repeated calls and compares file contents, to show which
 * files are kept and which are remade.
 */
#include "lab/backend/tls_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lab/backend/tests/lab_fixture.hpp"

namespace velmo::lab {
namespace {

// Returns an empty string for a file that can't be opened.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TlsIdentity, KeepsItsFilesAndRemakesTheServerCertificateForNewNames) {
  testing::TemporaryDirectory dir;
  auto first = ensureTlsIdentity(dir.path(), {});
  ASSERT_TRUE(first) << first.error().text();
  std::string ca = readFile(first->caCertificate);
  std::string server = readFile(first->serverCertificate);
  EXPECT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  // The server key must not be readable by group or others.
  auto mode = std::filesystem::status(first->serverKey).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::group_read, std::filesystem::perms::none);
  EXPECT_EQ(mode & std::filesystem::perms::others_read, std::filesystem::perms::none);

  ASSERT_TRUE(ensureTlsIdentity(dir.path(), {}));
  EXPECT_EQ(readFile(first->serverCertificate), server) << "same names, same certificate";

  // One added name is an IP address and one is a host name, so both kinds of entry go into the new
  // certificate.
  ASSERT_TRUE(ensureTlsIdentity(dir.path(), {"10.99.0.1", "backend.lab"}));
  EXPECT_NE(readFile(first->serverCertificate), server);
  EXPECT_EQ(readFile(first->caCertificate), ca) << "the CA stays, so clients keep trusting it";
}

}  // namespace
}  // namespace velmo::lab
