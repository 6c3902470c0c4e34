// The channel probe through the running proxy core. The library's lock is held only to take the core out
// of its slot; a stop that closes the core meanwhile makes the probe fail, and the engine then discards
// the outcome.
#include "service/tunnelcore/bridge.hpp"
#include "service/tunnelcore/probe_download.hpp"

namespace velmo::tunnelcore {

std::string Bridge::CheckProxy(std::string_view url, int64_t minBytes, int64_t timeLimitMs) {
  auto checked = checkProxy(url, minBytes, std::chrono::milliseconds(timeLimitMs));
  return checked ? std::string() : checked.error().text();
}

Result<> Bridge::checkProxy(std::string_view url, int64_t minBytes, std::chrono::milliseconds timeLimit) {
  std::shared_ptr<ProxyCoreInstance> core;
  {
    std::lock_guard lock(_lock);
    core = _proxyCore;
  }
  if (!core) return fail("обходной канал не запущен");
  return probeDownload(core->dialer(), url, minBytes, timeLimit);
}

}  // namespace velmo::tunnelcore
