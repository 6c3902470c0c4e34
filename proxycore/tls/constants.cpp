/*
 * Turns the description byte of a TLS alert into its RFC-style name for readable messages. The
 * lookup is a single switch over AlertDescription, and a value outside that enum comes back as a
 * number, so the function returns usable text for every possible byte.
 */
#include "proxycore/tls/constants.hpp"

namespace velmo::proxycore::tls {

// Takes the raw byte rather than the enum because a peer may send any value. The cast is well
// defined for all of them, as the enum has uint8_t as its fixed underlying type.
std::string alertName(uint8_t description) {
  // There is no default label, which lets compilers warn when a new enumerator has no name here.
  switch (static_cast<AlertDescription>(description)) {
    case AlertDescription::closeNotify:
      return "close_notify";
    case AlertDescription::unexpectedMessage:
      return "unexpected_message";
    case AlertDescription::badRecordMac:
      return "bad_record_mac";
    case AlertDescription::recordOverflow:
      return "record_overflow";
    case AlertDescription::handshakeFailure:
      return "handshake_failure";
    case AlertDescription::badCertificate:
      return "bad_certificate";
    case AlertDescription::unsupportedCertificate:
      return "unsupported_certificate";
    case AlertDescription::certificateRevoked:
      return "certificate_revoked";
    case AlertDescription::certificateExpired:
      return "certificate_expired";
    case AlertDescription::certificateUnknown:
      return "certificate_unknown";
    case AlertDescription::illegalParameter:
      return "illegal_parameter";
    case AlertDescription::unknownCa:
      return "unknown_ca";
    case AlertDescription::accessDenied:
      return "access_denied";
    case AlertDescription::decodeError:
      return "decode_error";
    case AlertDescription::decryptError:
      return "decrypt_error";
    case AlertDescription::protocolVersion:
      return "protocol_version";
    case AlertDescription::insufficientSecurity:
      return "insufficient_security";
    case AlertDescription::internalError:
      return "internal_error";
    case AlertDescription::userCanceled:
      return "user_canceled";
    case AlertDescription::missingExtension:
      return "missing_extension";
    case AlertDescription::unsupportedExtension:
      return "unsupported_extension";
    case AlertDescription::unrecognizedName:
      return "unrecognized_name";
    case AlertDescription::badCertificateStatusResponse:
      return "bad_certificate_status_response";
    case AlertDescription::unknownPskIdentity:
      return "unknown_psk_identity";
    case AlertDescription::certificateRequired:
      return "certificate_required";
    case AlertDescription::noApplicationProtocol:
      return "no_application_protocol";
  }
  // Reached for values that match no case: 200 gives "alert 200", so the number still shows up in
  // the error text.
  return "alert " + std::to_string(description);
}

}  // namespace velmo::proxycore::tls
