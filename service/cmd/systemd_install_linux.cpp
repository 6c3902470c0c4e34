/*
 * Installs and removes the unit by writing its file and running systemctl as a child process. Both
 * operations check write access first, then change the file and have systemd reload it. An install
 * that fails before the reload succeeds puts the earlier file back, or removes the new one.
 * systemctl is reached through the setup, so the order of steps doesn't depend on the real
 * program.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>

#include "service/cmd/systemd_install.hpp"

extern char** environ;

namespace velmo::cmd {
namespace {

// ExecStart= takes a double-quoted word; "%" starts a specifier and "$" a variable.
std::string execStartWord(const std::string& path) {
  std::string word = "\"";
  for (char c : path) {
    // For example, /opt/50%/a"b becomes "/opt/50%%/a\"b", which systemd reads back as the original
    // path.
    if (c == '"' || c == '\\') word += '\\';
    if (c == '%') word += '%';
    if (c == '$') word += '$';
    word += c;
  }
  word += '"';
  return word;
}

Result<> checkAdministrator(const SystemdSetup& setup) {
  // Tested before any change, so a user without rights gets a clear message and a running service
  // isn't stopped.
  if (::access(setup.unitDir.c_str(), W_OK) != 0) {
    return fail(
        Error::fromErrno("access " + setup.unitDir.string(), errno).wrap("нужны права администратора"));
  }
  return {};
}

Result<> writeUnit(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file) return fail(Error::fromErrno("open " + path.string(), errno));
  file << text;
  // Closing flushes the buffer, so a full disk shows up in the check below instead of being lost
  // in the destructor.
  file.close();
  if (!file) return fail(Error::fromErrno("write " + path.string(), errno));
  return {};
}

class RealSystemctl final : public SystemctlRunner {
 public:
  Result<> run(const std::vector<std::string>& arguments) override {
    std::vector<std::string> words{"systemctl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::string command;
    for (const auto& w : words) command += (command.empty() ? "" : " ") + w;
    std::vector<char*> argv;
    // The pointers lead into `words`, which must not change until the spawn.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The service blocks its stop signals; systemctl must not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the empty mask set above is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno, hence `spawned` in the message
    // below.
    const int spawned = posix_spawnp(&pid, "systemctl", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail(Error::fromErrno(command, spawned));

    int status = 0;
    // A signal can interrupt the wait; trying again makes sure the child's status is collected.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(Error::fromErrno(command, errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail(command + ": exit status " + std::to_string(WEXITSTATUS(status)));
    return fail(command + ": killed by signal " + std::to_string(WTERMSIG(status)));
  }
};

}  // namespace

SystemctlRunner& realSystemctl() {
  static RealSystemctl runner;
  return runner;
}

std::string unitFileText(const std::filesystem::path& executable) {
  std::string text = "[Unit]\n";
  text += "Description=" + std::string(kServiceDescription) + "\n";
  text += "After=network.target\n\n";
  text += "[Service]\n";
  // Goes with the READY=1 that runService sends; the start job waits for it.
  text += "Type=notify\n";
  text += "ExecStart=" + execStartWord(executable.string()) + "\n";
  // A crash or non-zero exit brings the service back after 5 s; a clean exit doesn't.
  text += "Restart=on-failure\n";
  text += "RestartSec=5s\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

Result<> installUnit(const SystemdSetup& setup) {
  if (auto admin = checkAdministrator(setup); !admin) return admin;
  const auto unitPath = setup.unitDir / std::string(kUnitName);
  std::error_code ec;
  std::optional<std::string> earlier;  // the unit of an earlier install, put back if this one fails
  if (std::filesystem::exists(unitPath, ec)) {
    // Errors are ignored: a service that does not run needs no stop.
    (void)setup.systemctl.run({"stop", std::string(kUnitName)});
    std::ifstream in(unitPath, std::ios::binary);
    earlier = std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A unit that systemd never loaded must not stay behind to be started at the next boot.
  auto undo = [&] {
    if (earlier) {
      (void)writeUnit(unitPath, *earlier);
    } else {
      std::filesystem::remove(unitPath, ec);
    }
  };
  if (auto written = writeUnit(unitPath, unitFileText(setup.executable)); !written) {
    undo();
    return fail(written.error().wrap("не удалось создать службу"));
  }
  // systemd works from its loaded copy of units, so the new file must be read before the service
  // is enabled and started.
  if (auto reloaded = setup.systemctl.run({"daemon-reload"}); !reloaded) {
    undo();
    return fail(reloaded.error().wrap("не удалось создать службу"));
  }
  // No undo here: the unit is loaded by now, and the message says that the service exists but
  // didn't start.
  if (auto started = setup.systemctl.run({"enable", "--now", std::string(kUnitName)}); !started) {
    return fail(started.error().wrap("служба создана, но не запустилась"));
  }
  return {};
}

Result<> uninstallUnit(const SystemdSetup& setup) {
  if (auto admin = checkAdministrator(setup); !admin) return admin;
  const auto unitPath = setup.unitDir / std::string(kUnitName);
  std::error_code ec;
  if (!std::filesystem::exists(unitPath, ec)) return {};
  (void)setup.systemctl.run({"disable", "--now", std::string(kUnitName)});
  // remove also returns false without an error when the file is already gone; only a real error
  // counts.
  if (!std::filesystem::remove(unitPath, ec) && ec) {
    return fail(Error::system("remove " + unitPath.string(), ec).wrap("не удалось удалить службу"));
  }
  (void)setup.systemctl.run({"daemon-reload"});
  // Comes after the disable, which also stops the service, so that it isn't using the directory.
  std::filesystem::remove_all(setup.dataDir, ec);  // a leftover log or token harms nobody
  return {};
}

}  // namespace velmo::cmd
