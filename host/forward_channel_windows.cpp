#include "host/forward_channel.hpp"
#include "host/running_window_windows.hpp"

namespace velmo::host {
namespace {

// A later start finds the running window itself, so the running instance has nothing to listen on.
class WindowSearchChannel final : public ForwardChannel {};

}  // namespace

std::unique_ptr<ForwardChannel> ForwardChannel::listen() { return std::make_unique<WindowSearchChannel>(); }

bool ForwardChannel::askRunningInstance() { return bringRunningWindowForward(); }

}  // namespace velmo::host
