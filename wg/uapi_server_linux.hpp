#pragma once
// The UAPI unix socket, <directory>/<interface>.sock, as wireguard-go serves it, so that `wg show` and
// `wg set` of wireguard-tools work on our device.

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>
#include <memory>

#include "wg/device.hpp"

namespace velmo::wg {

inline constexpr const char* defaultUapiDirectory = "/var/run/wireguard";

class UapiServer {
 public:
  // Creates the directory if needed and listens; refuses when another process serves the same name.
  [[nodiscard]] static Result<std::unique_ptr<UapiServer>> listen(boost::asio::io_context& io, Device& device,
                                                                  const std::filesystem::path& directory,
                                                                  const std::string& interfaceName);
  ~UapiServer();

  [[nodiscard]] const std::filesystem::path& path() const { return _path; }

 private:
  UapiServer(boost::asio::io_context& io, Device& device, std::filesystem::path path);
  void accept();

  Device& _device;
  std::filesystem::path _path;
  boost::asio::local::stream_protocol::acceptor _acceptor;
};

}  // namespace velmo::wg
