#include "client/lib/features/auth/login_view_model.hpp"

#include "client/lib/core/vpn/detached_task.hpp"

namespace velmo::client {

void LoginViewModel::setCode(const QString& code) {
  if (code == _code) return;
  _code = code;
  emit changed();
}

void LoginViewModel::submit() {
  if (!canSignIn()) return;
  // The controller reports every outcome through its stage and error.
  runDetached(auth()->submitAccessKey(_code));
}

}  // namespace velmo::client
