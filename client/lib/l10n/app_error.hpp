#pragma once
// The closed set of error kinds that screens show in the active language.

namespace velmo::client {

enum class AppError {
  noServerConnection,
  chooseLocationFirst,
  vpnPermissionDenied,
  deviceNotRegistered,
  privateKeyMissing,
  fallbackUnavailable,
  connectFailed,
  noInternet,
  serverUnreachable,
  serverNoResponse,
  tunnelFailed,
  serviceUnavailable,
  transportBlocked,
  allTransportsFailed,
  sessionEnded,
};

}  // namespace velmo::client
