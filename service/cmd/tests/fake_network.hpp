/*
 * Stands in for the system network in engine tests and records what it was asked. A test sets
 * answers and dial failures before the start; each call then notes its arguments and limit under
 * the mutex and returns the prepared result.
 */
#pragma once
// Lookups answered from a table and dials that succeed or fail as a test says.
#include <map>
#include <mutex>
#include <string>

#include "service/cmd/network.hpp"

namespace velmo::cmd::testing {

class FakeNetwork final : public Network {
 public:
  void answer(std::string host, Result<std::vector<IpAddress>> result) {
    std::lock_guard lock(_mutex);
    // A later answer for the same host replaces the earlier one.
    _answers.insert_or_assign(std::move(host), std::move(result));
  }
  void failDials(Error error) {
    std::lock_guard lock(_mutex);
    _dialError = std::move(error);
  }

  Result<std::vector<IpAddress>> lookupHost(std::string_view host, std::chrono::milliseconds limit) override {
    std::lock_guard lock(_mutex);
    // Noted before the table is searched, so failed lookups are recorded too.
    lookups.push_back(std::string(host));
    lookupLimit = limit;
    auto it = _answers.find(std::string(host));
    if (it == _answers.end()) return fail("lookup " + std::string(host) + ": no such host");
    return it->second;
  }
  Result<> dialTcp(const IpAddress& address, uint16_t port, std::chrono::milliseconds limit) override {
    std::lock_guard lock(_mutex);
    dials.push_back(joinHostPort(address.toString(), port));
    dialLimit = limit;
    // The error stays set, so every later dial fails as well.
    if (_dialError) return fail(*_dialError);
    return {};
  }

  // Tests read these fields without the mutex, so they must do so while no engine task is using
  // the network.
  std::vector<std::string> lookups;
  std::vector<std::string> dials;
  std::chrono::milliseconds lookupLimit{0};
  std::chrono::milliseconds dialLimit{0};

 private:
  std::mutex _mutex;
  std::map<std::string, Result<std::vector<IpAddress>>> _answers;
  std::optional<Error> _dialError;
};

}  // namespace velmo::cmd::testing
