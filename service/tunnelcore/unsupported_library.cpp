// The library of this build: neither tunnel kind can run yet, so both starts fail with a clear error and
// everything else reports an idle library.
#include "service/tunnelcore/core_version.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::tunnelcore {
namespace {

class UnsupportedLibrary final : public TunnelLibrary {
 public:
  Result<> StartWireGuardWindows(const WGParams&, const std::vector<IpPrefix>&, const std::vector<IpAddress>&,
                                 int) override {
    return fail("туннель WireGuard пока не поддерживается в этой сборке");
  }
  Result<> StartXrayWindows(const Params&, const std::vector<IpPrefix>&, const std::vector<IpAddress>&,
                            int) override {
    return fail("обходной туннель пока не поддерживается в этой сборке");
  }
  std::string CheckProxy(std::string_view, int64_t, int64_t) override { return "обходной канал не запущен"; }
  Result<> Stop() override { return {}; }
  int64_t RxBytes() override { return 0; }
  int64_t TxBytes() override { return 0; }
  int64_t LastHandshake() override { return 0; }
  std::string Version() override { return std::string(kCoreVersion); }
};

}  // namespace

std::unique_ptr<TunnelLibrary> makeTunnelLibrary() { return std::make_unique<UnsupportedLibrary>(); }

}  // namespace velmo::tunnelcore
