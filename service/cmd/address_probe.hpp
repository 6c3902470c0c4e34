#pragma once
// Whether another process listens on the control address, that is whether another instance of the
// service runs: its tunnel, routes and DNS are then its own and no leftovers of a crashed run.
#include <cstdint>
#include <string>

namespace velmo::cmd {

[[nodiscard]] bool controlAddressTaken(const std::string& address, uint16_t port);

}  // namespace velmo::cmd
