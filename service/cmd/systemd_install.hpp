#pragma once
// Installing and removing the systemd unit, with the unit folder and systemctl as seams so that tests run
// without a systemd.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmo::cmd {

inline constexpr std::string_view kUnitName = "velmovpn.service";
inline constexpr std::string_view kServiceDescription =
    "Держит VPN-подключение velmo VPN. Управляется приложением velmo VPN.";

class SystemctlRunner {
 public:
  virtual ~SystemctlRunner() = default;
  // Runs systemctl with `arguments`; fails when it cannot start or exits with another status than 0.
  [[nodiscard]] virtual Result<> run(const std::vector<std::string>& arguments) = 0;
};

[[nodiscard]] SystemctlRunner& realSystemctl();

struct SystemdSetup {
  std::filesystem::path unitDir;  // /etc/systemd/system
  SystemctlRunner& systemctl;
  std::filesystem::path executable;
  std::filesystem::path dataDir;
};

[[nodiscard]] std::string unitFileText(const std::filesystem::path& executable);

// Writes (or rewrites) the unit, reloads systemd and enables and starts the service; a running service is
// stopped first, so it restarts on the executable that ran the install.
[[nodiscard]] Result<> installUnit(const SystemdSetup& setup);
// Stops and disables the service, removes the unit and the data directory. Nothing to do when no unit
// is installed.
[[nodiscard]] Result<> uninstallUnit(const SystemdSetup& setup);

}  // namespace velmo::cmd
