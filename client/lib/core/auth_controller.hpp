#pragma once
// Decides what the user is (signed out, awaiting approval, signed in, cut off from the backend),
// signs in with an access code, keeps this computer registered as a device of the account and signs
// out or deletes the account on request. Screens observe it through `changed`.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <optional>

#include "client/lib/core/api/models.hpp"
#include "client/lib/l10n/user_message.hpp"

namespace velmo::client {

class ApiClient;
class SecureStore;

class AuthStageHolder {
  Q_GADGET
 public:
  enum class AuthStage { checking, loggedOut, pendingApproval, loggedIn, offline };
  Q_ENUM(AuthStage)
};
using AuthStage = AuthStageHolder::AuthStage;

class AuthController : public QObject {
  Q_OBJECT
  Q_PROPERTY(velmo::client::AuthStageHolder::AuthStage stage READ stage NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  AuthController(ApiClient& api, SecureStore& store, QObject* parent = nullptr);
  ~AuthController() override;

  [[nodiscard]] AuthStage stage() const { return _stage; }
  [[nodiscard]] bool busy() const { return _busy; }
  [[nodiscard]] const std::optional<UserMessage>& error() const { return _error; }
  [[nodiscard]] const std::optional<Account>& account() const { return _account; }

  QCoro::Task<void> bootstrap();
  QCoro::Task<void> submitAccessKey(const QString& code);
  QCoro::Task<bool> checkApproval();
  QCoro::Task<void> requestAccess(const QString& email);
  QCoro::Task<void> refreshAccount();
  QCoro::Task<void> logout();
  QCoro::Task<void> deleteAccount();

  // Ends the object's use: the API client's session-lost hook is removed and late results of running
  // operations no longer notify.
  void dispose();

  // Called by the API client when the backend refused the refresh token.
  void _onSessionLost();

  // `stage` and `busy` change only when given; `error` is always replaced (cleared when not given).
  struct Change {
    std::optional<AuthStage> stage = std::nullopt;
    std::optional<UserMessage> error = std::nullopt;
    std::optional<bool> busy = std::nullopt;
  };
  void _set(Change change);

 signals:
  void changed();

 private:
  QCoro::Task<void> _enterAccount();
  QCoro::Task<bool> _hasOwnDevice();
  QCoro::Task<void> _registerDevice();

  ApiClient& _api;
  SecureStore& _store;
  AuthStage _stage = AuthStage::checking;
  std::optional<Account> _account;
  std::optional<UserMessage> _error;
  bool _busy = false;
  bool _disposed = false;
};

}  // namespace velmo::client
