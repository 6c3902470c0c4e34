/*
 * Keeps a private CA and a server certificate signed by it in the state directory, and makes them
 * when they are missing or no longer usable. ensureTlsIdentity first obtains the CA from
 * ensureAuthority, then reuses the server certificate only if its names, lifetime and signature
 * still fit. The names are remembered in server.names for that comparison. OpenSSL objects and
 * files are held by owning pointers, so early returns on errors release them.
 */
#include "lab/backend/tls_identity.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/openssl/openssl_error.hpp"
#include "common/secure_random.hpp"
#include "lab/backend/state_lock.hpp"

namespace velmo::lab {
namespace {

namespace fs = std::filesystem;

// Turns a C release function into a deleter type without state. Its return value is dropped, which
// lets fclose serve as well as the void functions.
template <auto release>
struct Releaser {
  template <typename T>
  void operator()(T* pointer) const {
    release(pointer);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Releaser<X509_free>>;
using FilePtr = std::unique_ptr<FILE, Releaser<fclose>>;

// In seconds, with years of 365 days: 630,720,000 for the CA.
constexpr long caLifetime = 20L * 365 * 24 * 3600;
constexpr long serverLifetime = 2L * 365 * 24 * 3600;
// A certificate this close to its end is made anew, so a long test run never meets an expiry.
constexpr long renewMargin = 24L * 3600;

Error openSslError(std::string_view operation) { return Error(openSslErrorText(operation)); }

// fopen asks for mode 0666, so the mask 077 leaves 0600 and 022 leaves 0644. This matters only
// when the file is created; an existing file keeps its mode. The old mask is restored at once
// because it applies to the whole process.
Result<FilePtr> openFile(const fs::path& path, const char* mode, bool secret) {
  // The key files are created owner-only before any byte is written to them.
  mode_t old = umask(secret ? 077 : 022);
  FILE* file = std::fopen(path.c_str(), mode);
  umask(old);
  // errno still belongs to fopen here, as umask can't fail and leaves it alone.
  if (!file) return fail(Error::fromErrno("open " + path.string(), errno));
  return FilePtr(file);
}

Result<KeyPtr> readKey(const fs::path& path) {
  auto file = openFile(path, "rb", true);
  if (!file) return fail(file.error());
  EVP_PKEY* key = PEM_read_PrivateKey(file->get(), nullptr, nullptr, nullptr);
  if (!key) return fail(openSslError("read key " + path.string()));
  return KeyPtr(key);
}

Result<CertPtr> readCertificate(const fs::path& path) {
  auto file = openFile(path, "rb", false);
  if (!file) return fail(file.error());
  X509* certificate = PEM_read_X509(file->get(), nullptr, nullptr, nullptr);
  if (!certificate) return fail(openSslError("read certificate " + path.string()));
  return CertPtr(certificate);
}

Result<> writeKey(const fs::path& path, EVP_PKEY* key) {
  auto file = openFile(path, "wb", true);
  if (!file) return fail(file.error());
  // No cipher is given, so the key is stored without a passphrase and can be loaded unattended.
  if (PEM_write_PrivateKey(file->get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(openSslError("write key " + path.string()));
  }
  return {};
}

Result<> writeCertificate(const fs::path& path, X509* certificate) {
  auto file = openFile(path, "wb", false);
  if (!file) return fail(file.error());
  if (PEM_write_X509(file->get(), certificate) != 1)
    return fail(openSslError("write certificate " + path.string()));
  return {};
}

Result<KeyPtr> makeKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return fail(openSslError("generate P-256 key"));
  return KeyPtr(key);
}

// Lets OpenSSL build the extension from its text form. The context supplies the two certificates
// that "hash" and "keyid" are computed from; for a self-signed certificate they are the same
// object.
Result<> addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) return fail(openSslError("certificate extension " + value));
  int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
  X509_EXTENSION_free(extension);
  if (added != 1) return fail(openSslError("add certificate extension " + value));
  return {};
}

// A certificate for the subject key, signed by the issuer (itself when issuer is null).
Result<CertPtr> makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, long lifetime,
                                X509* issuer, EVP_PKEY* issuerKey,
                                const std::vector<std::pair<int, std::string>>& extensions) {
  CertPtr certificate(X509_new());
  if (!certificate) return fail(openSslError("new certificate"));
  std::array<uint8_t, 16> serial{};
  if (auto random = secureRandom(serial); !random) return fail(random.error());
  serial[0] &= 0x7f;  // serial numbers are positive
  // The bytes are read as big-endian, so the bit cleared above is the highest of the 128.
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  X509_set_version(certificate.get(), X509_VERSION_3);
  // Starts an hour in the past, so a client whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("velmo lab"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // For a self-signed certificate the issuer name is copied from its own subject, so the subject
  // has to be filled in before this point.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  // The key must be set before the extensions, because the subject key identifier is a hash of it.
  X509_set_pubkey(certificate.get(), subjectKey);
  for (const auto& [nid, value] : extensions) {
    if (auto added = addExtension(certificate.get(), signer, nid, value); !added) return fail(added.error());
  }
  // Signing comes last, since the signature covers all the fields set above. The call returns the
  // signature's size, or 0 on failure.
  if (X509_sign(certificate.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) == 0) {
    return fail(openSslError("sign certificate " + commonName));
  }
  return certificate;
}

std::string subjectAltNames(const std::vector<std::string>& extraNames) {
  std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
  for (const std::string& name : extraNames) {
    boost::system::error_code error;
    boost::asio::ip::make_address(name, error);
    names += (error ? ",DNS:" : ",IP:") + name;
  }
  return names;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True only if the end lies more than a day ahead. X509_cmp_time returns 0 for a time it can't
// read, which counts as not valid.
bool stillValid(X509* certificate) {
  time_t soon = time(nullptr) + renewMargin;
  return X509_cmp_time(X509_get0_notAfter(certificate), &soon) > 0;
}

// Returns the stored CA while both files exist and it is not close to expiry; otherwise it makes a
// new pair. Files that exist but can't be read are reported as an error and not replaced, since
// clients may already trust that CA.
Result<std::pair<CertPtr, KeyPtr>> ensureAuthority(const fs::path& stateDir) {
  fs::path certificatePath = stateDir / "ca.pem";
  fs::path keyPath = stateDir / "ca-key.pem";
  if (fs::exists(certificatePath) && fs::exists(keyPath)) {
    auto certificate = readCertificate(certificatePath);
    if (!certificate) return fail(certificate.error());
    auto key = readKey(keyPath);
    if (!key) return fail(key.error());
    if (stillValid(certificate->get())) return std::pair{std::move(*certificate), std::move(*key)};
  }
  auto key = makeKey();
  if (!key) return fail(key.error());
  auto certificate = makeCertificate(key->get(), "velmo lab CA", caLifetime, nullptr, nullptr,
                                     {{NID_basic_constraints, "critical,CA:TRUE"},
                                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                      {NID_subject_key_identifier, "hash"}});
  if (!certificate) return fail(certificate.error());
  // The key goes first. If the first creation stops between the two writes, ca.pem is missing and
  // the next call starts over.
  if (auto written = writeKey(keyPath, key->get()); !written) return fail(written.error());
  if (auto written = writeCertificate(certificatePath, certificate->get()); !written)
    return fail(written.error());
  // A new CA invalidates any server certificate signed by an old one.
  std::error_code ignored;
  fs::remove(stateDir / "server.pem", ignored);
  return std::pair{std::move(*certificate), std::move(*key)};
}

}  // namespace

Result<TlsFiles> ensureTlsIdentity(const fs::path& stateDir, const std::vector<std::string>& extraNames) {
  std::error_code created;
  fs::create_directories(stateDir, created);
  // Held until the function returns, so it spans the checks as well as the writing of new files.
  StateDirectoryLock lock(stateDir);
  TlsFiles files{stateDir / "ca.pem", stateDir / "server.pem", stateDir / "server-key.pem"};
  auto authority = ensureAuthority(stateDir);
  if (!authority) return fail(authority.error().wrap("lab CA"));

  fs::path namesPath = stateDir / "server.names";
  std::string names = subjectAltNames(extraNames);
  // A missing server.names reads as empty text, which never equals the list, so the certificate is
  // then made anew.
  if (fs::exists(files.serverCertificate) && fs::exists(files.serverKey) && readText(namesPath) == names) {
    auto certificate = readCertificate(files.serverCertificate);
    // Unlike with the CA, an unreadable server certificate is simply replaced. The signature check
    // against the current CA key catches one left over from another CA.
    if (certificate && stillValid(certificate->get()) &&
        X509_verify(certificate->get(), X509_get0_pubkey(authority->first.get())) == 1) {
      return files;
    }
  }
  auto key = makeKey();
  if (!key) return fail(key.error());
  // The authority key identifier is taken from the CA's subject key identifier, which
  // ensureAuthority adds for new CAs.
  auto certificate = makeCertificate(key->get(), "velmo lab backend", serverLifetime, authority->first.get(),
                                     authority->second.get(),
                                     {{NID_basic_constraints, "critical,CA:FALSE"},
                                      {NID_key_usage, "critical,digitalSignature"},
                                      {NID_ext_key_usage, "serverAuth"},
                                      {NID_subject_alt_name, names},
                                      {NID_subject_key_identifier, "hash"},
                                      {NID_authority_key_identifier, "keyid:always"}});
  if (!certificate) return fail(certificate.error().wrap("server certificate"));
  if (auto written = writeKey(files.serverKey, key->get()); !written) return fail(written.error());
  if (auto written = writeCertificate(files.serverCertificate, certificate->get()); !written) {
    return fail(written.error());
  }
  // Written last, so if an earlier step fails after a change of names, the old list stays and the
  // next call with the new names tries again.
  std::ofstream(namesPath) << names;
  return files;
}

}  // namespace velmo::lab
