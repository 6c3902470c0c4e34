#pragma once
// WireGuard key pairs for device registration.

#include <qcoro/qcorotask.h>
#include <QString>

namespace velmo::client {

struct WgKeyPair {
  QString privateKey;  // 32 bytes, standard Base64 with padding
  QString publicKey;
};

// A new X25519 key pair from the operating system's random source.
QCoro::Task<WgKeyPair> generateWgKeyPair();

// The public key of a Base64 private key; empty when the text is not a 32-byte key.
[[nodiscard]] QString wgPublicKey(const QString& privateKeyBase64);

}  // namespace velmo::client
