#pragma once
// A session handler for tests of the REALITY front end: what the client sends comes straight back.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "lab/reality/reality_session_stream.hpp"

namespace velmo::lab::reality {

// Echoes everything back until the client closes, then ends the session cleanly.
[[nodiscard]] boost::asio::awaitable<void> echo(std::unique_ptr<RealitySessionStream> stream);

}  // namespace velmo::lab::reality
