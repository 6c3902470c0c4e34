// The Windows lifecycle: the service control manager runs the service, install and uninstall register it,
// and the console's Ctrl+C ends the debug mode.
#include <windows.h>
// After windows.h, which the others need first.
#include <shellapi.h>
#include <tlhelp32.h>
#include <winsvc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "common/win32_error.hpp"
#include "service/cmd/data_dir.hpp"
#include "service/cmd/platform.hpp"

namespace velmo::cmd {
namespace {

constexpr const wchar_t* kServiceName = L"velmovpn";
constexpr const wchar_t* kDisplayName = L"velmo VPN";
constexpr const wchar_t* kDescription =
    L"Держит VPN-подключение velmo VPN. Управляется приложением velmo VPN.";
// At one poll per 300 ms, a stop is watched for about 50 polls before stopService gives up
// waiting.
constexpr DWORD kStopWaitMs = 15000;
constexpr DWORD kStopPollMs = 300;

// Call it straight after the failed call, since a later Windows call may overwrite the thread's
// last error.
Error lastError(std::string_view operation) { return win32Error(operation, ::GetLastError()); }

std::string toUtf8(const wchar_t* text) {
  // Length -1 makes the size include the terminating null: "ab" gives 3, and the string gets 2
  // characters. Size 0 is a failure and 1 an empty text; both return an empty string.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Owns one SCM handle and closes it at the end of the scope. Copying is deleted because two owners
// would close the same handle twice. A failed open is held as null, which tests false and isn't
// closed.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : _handle(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (_handle) ::CloseServiceHandle(_handle);
  }
  [[nodiscard]] SC_HANDLE get() const { return _handle; }
  explicit operator bool() const { return _handle != nullptr; }

 private:
  SC_HANDLE _handle;
};

Result<std::wstring> runningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(lastError("GetModuleFileName"));
    // A path that doesn't fit is cut and the buffer size returned, so only a smaller length proves
    // the path complete. The buffer doubles until then: 260, 520, 1040 characters.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The SCM splits an unquoted path at its first blank.
std::wstring quotedPath(const std::wstring& path) { return L"\"" + path + L"\""; }

Result<> setDescription(SC_HANDLE service) {
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    return fail(lastError("ChangeServiceConfig2 description"));
  }
  return {};
}

// The firewall's rule for the service's own traffic matches the service SID, which the SCM puts into the
// process token only when the service has a SID type.
Result<> setUnrestrictedSid(SC_HANDLE service) {
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) {
    return fail(lastError("ChangeServiceConfig2 service SID"));
  }
  return {};
}

Result<> setFailureActions(SC_HANDLE service) {
  // Delays are in milliseconds: restart after 5 s, again after 5 s, then after 30 s. The last
  // entry also serves the failures that follow.
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  // In seconds: after one day without a failure the count returns to zero and the 5 s delays apply
  // again.
  failure.dwResetPeriod = 86400;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return fail(lastError("ChangeServiceConfig2 failure actions"));
  }
  return {};
}

// Asks for a stop, then polls until the service has stopped or kStopWaitMs has passed; both end in
// success. A service that isn't running makes ControlService fail, which is why the callers
// discard the result.
Result<> stopService(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!::ControlService(service, SERVICE_CONTROL_STOP, &status)) return fail(lastError("ControlService"));
  const ULONGLONG started = ::GetTickCount64();
  while (status.dwCurrentState != SERVICE_STOPPED && ::GetTickCount64() - started < kStopWaitMs) {
    ::Sleep(kStopPollMs);
    if (!::QueryServiceStatus(service, &status)) return fail(lastError("QueryServiceStatus"));
  }
  return {};
}

// Points an existing registration at `executable` and refreshes its names and start type; every other
// setting stays as it was.
void reregister(SC_HANDLE service, const std::wstring& executable) {
  // The first query passes no buffer and only learns the size in bytes. If it stays 0, the
  // registration is left as it is.
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  if (needed == 0) return;
  std::string buffer(needed, '\0');
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service, config, needed, &needed)) return;
  const std::wstring path = quotedPath(executable);
  (void)::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                               path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, kDisplayName);
  (void)setDescription(service);
  (void)setUnrestrictedSid(service);
}

// --- service mode ---

struct ControlRequest {
  DWORD control;
  // Copy of the last reported status, taken when the control arrived; an interrogation is answered
  // with it.
  SERVICE_STATUS current;
};

// What the SCM's threads and Execute share while the service runs.
struct ServiceState {
  // The three pointers are borrowed: runService sets them before the dispatcher starts, and its
  // caller keeps the objects alive.
  ServiceCore* core = nullptr;
  tunnelcore::TunnelLibrary* library = nullptr;
  Logger* log = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  // Guards `requests` and `current`, which the control handler and Execute both touch.
  std::mutex mutex;
  std::condition_variable requestArrived;
  std::deque<ControlRequest> requests;
  SERVICE_STATUS current{};
};

// Global because the SCM calls serviceMain with no pointer of ours to carry this state.
ServiceState gService;

// Builds a full status, remembers it for the control handler and sends it to the SCM. `specific`
// counts only when exitCode is ERROR_SERVICE_SPECIFIC_ERROR. The default of 0 for `accepted` means
// that no stop or shutdown is taken in that state.
void report(DWORD state, DWORD accepted = 0, DWORD exitCode = NO_ERROR, DWORD specific = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specific;
  {
    std::lock_guard lock(gService.mutex);
    gService.current = status;
  }
  ::SetServiceStatus(gService.statusHandle, &status);
}

// Runs on the SCM dispatcher's thread, so it only queues the control and returns; a slow stop here
// would hold up further controls. Execute does the work on the service's own thread.
DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  std::lock_guard lock(gService.mutex);
  gService.requests.push_back(ControlRequest{control, gService.current});
  gService.requestArrived.notify_one();
  return NO_ERROR;
}

// The SCM's handler of this service.
struct service {
  // Returns the service-specific exit code, or nullopt for a normal end.
  static std::optional<uint32_t> Execute();
};

// Reports the pending start, starts the core, then handles queued controls one by one until a stop
// or shutdown. It leaves the final SERVICE_STOPPED to serviceMain, which knows whether a code came
// back.
std::optional<uint32_t> service::Execute() {
  report(SERVICE_START_PENDING);
  if (auto code = startServiceMode(*gService.core, *gService.library, *gService.log)) return code;
  // Stop and shutdown are accepted only from here on, when the loop below is about to read the
  // queue.
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  for (;;) {
    ControlRequest request;
    {
      std::unique_lock lock(gService.mutex);
      // The predicate covers spurious wakeups and a request queued before the wait began, whose
      // notification would otherwise be missed.
      gService.requestArrived.wait(lock, [] { return !gService.requests.empty(); });
      request = gService.requests.front();
      gService.requests.pop_front();
    }
    // The lock has been released by now. report takes the same non-recursive mutex, so calling it
    // under the lock would deadlock.
    switch (request.control) {
      case SERVICE_CONTROL_INTERROGATE:
        ::SetServiceStatus(gService.statusHandle, &request.current);
        break;
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        // Sent before the stop work, so that the SCM sees a stop in progress, and with no controls
        // accepted meanwhile.
        report(SERVICE_STOP_PENDING);
        stopServiceMode(*gService.core, *gService.log);
        return std::nullopt;
      default:
        break;
    }
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  // Registration comes first because report needs the status handle; without one, no state can be
  // sent to the SCM at all.
  gService.statusHandle = ::RegisterServiceCtrlHandlerExW(kServiceName, controlHandler, nullptr);
  if (!gService.statusHandle) return;
  if (auto code = service::Execute()) {
    // The SCM reads the service's own code only together with this generic Win32 error.
    report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, *code);
  } else {
    report(SERVICE_STOPPED);
  }
}

// --- debug mode ---

HANDLE gInterrupt = nullptr;

// Windows calls this on a separate thread. TRUE ends the handling, so the default handler doesn't
// kill the process and waitForInterrupt can return for an orderly stop. Other events, such as
// closing the window, go on to the next handler.
BOOL WINAPI consoleHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(gInterrupt);
  return TRUE;
}

class WindowsPlatform final : public Platform {
 public:
  WindowsPlatform() {
    // Messages and log lines are UTF-8.
    ::SetConsoleOutputCP(CP_UTF8);
  }

  std::vector<std::string> arguments(int, char**) override {
    // argv holds the ANSI code page's rendering; the wide command line has what was typed.
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return words;
    // Starts at 1 to leave out the program name, as the Linux version does.
    for (int i = 1; i < count; ++i) words.push_back(toUtf8(wide[i]));
    ::LocalFree(wide);
    return words;
  }

  // Started by the SCM means: the parent process is services.exe in session 0.
  bool startedByServiceManager() override {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = ::GetCurrentProcessId();
    // Stays 0 if this process isn't found in the snapshot; the second pass then ends at once and
    // the answer is false.
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    }
    // A second pass is needed because the parent's entry may come before our own, when its id
    // isn't known yet.
    bool isServices = false;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && parent;
         more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == parent) isServices = ::lstrcmpiW(entry.szExeFile, L"services.exe") == 0;
    }
    ::CloseHandle(snapshot);
    DWORD session = 1;
    return isServices && ::ProcessIdToSessionId(parent, &session) && session == 0;
  }

  int runService(ServiceCore& core, tunnelcore::TunnelLibrary& library, Logger& log) override {
    gService.core = &core;
    gService.library = &library;
    gService.log = &log;
    // The entry of nulls marks the end of the table.
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped, while serviceMain runs on another thread. That keeps
    // the references stored in gService valid for the whole run. It fails when the process wasn't
    // started by the SCM.
    if (!::StartServiceCtrlDispatcherW(table)) {
      log.print("служба завершилась с ошибкой: " + lastError("StartServiceCtrlDispatcher").text());
    }
    return 0;
  }

  Result<> install() override {
    auto executable = runningExecutable();
    if (!executable) return fail(executable.error());
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return fail(lastError("OpenSCManager").wrap("нужны права администратора"));

    // An existing registration is stopped, pointed at this executable and started again, so it
    // needn't be deleted. If it can't be opened, a new one is created.
    ServiceHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
      const std::wstring path = quotedPath(*executable);
      ServiceHandle created(::CreateServiceW(manager.get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                             SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                             nullptr, nullptr));
      if (!created) return fail(lastError("CreateService").wrap("не удалось создать службу"));
      if (auto r = setDescription(created.get()); !r)
        return fail(r.error().wrap("не удалось создать службу"));
      if (auto r = setUnrestrictedSid(created.get()); !r) {
        return fail(r.error().wrap("не удалось создать службу"));
      }
      return configureAndStart(created.get());
    }
    (void)stopService(service.get());
    reregister(service.get(), *executable);
    return configureAndStart(service.get());
  }

  Result<> uninstall() override {
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return fail(lastError("OpenSCManager").wrap("нужны права администратора"));
    ServiceHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
    // Returns before the data directory is touched.
    if (!service) return {};
    (void)stopService(service.get());
    // Only marks the service for deletion; the SCM drops it once it has stopped and the open
    // handles are closed, ours at the end of this scope.
    if (!::DeleteService(service.get()))
      return fail(lastError("DeleteService").wrap("не удалось удалить службу"));
    std::error_code ignored;
    std::filesystem::remove_all(dataDir(), ignored);
    return {};
  }

  void prepareInterrupt() override {
    // A manual-reset event that starts unset: once signalled it stays so, and a Ctrl+C before
    // waitForInterrupt isn't lost. It must exist before the handler is registered, because the
    // handler sets it.
    gInterrupt = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(consoleHandler, TRUE);
  }

  void waitForInterrupt() override { ::WaitForSingleObject(gInterrupt, INFINITE); }

 private:
  // The last step of both install paths. Failure actions are optional, so their error is dropped;
  // a failed start is returned but leaves the registration in place.
  static Result<> configureAndStart(SC_HANDLE service) {
    (void)setFailureActions(service);
    if (!::StartServiceW(service, 0, nullptr)) {
      return fail(lastError("StartService").wrap("служба создана, но не запустилась"));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Platform> makePlatform() { return std::make_unique<WindowsPlatform>(); }

}  // namespace velmo::cmd
