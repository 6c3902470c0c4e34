/*
 * Serves the device's configuration protocol on a unix socket. listen() claims the path and starts
 * the accept loop; each accepted client gets a Connection, which feeds lines to its own
 * UapiSession and writes back the replies. A Connection has one read or write pending at a time
 * and stays alive through the shared_ptr held by that operation's handler. Server and connections
 * hold the Device by reference, so it must outlive them.
 */
#include "wg/uapi_server_linux.hpp"

#include <sys/stat.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "wg/uapi_session.hpp"

namespace velmo::wg {
namespace {

using boost::asio::local::stream_protocol;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(stream_protocol::socket socket, Device& device) : _socket(std::move(socket)), _session(device) {}

  void readLine() {
    boost::asio::async_read_until(_socket, _input, '\n',
                                  [self = shared_from_this()](const boost::system::error_code& error,
                                                              size_t size) { self->onLine(error, size); });
  }

 private:
  void onLine(const boost::system::error_code& error, size_t size) {
    std::string reply;
    if (error) {
      reply = _session.onEndOfStream();
    } else {
      // size counts the '\n', and the buffer may already hold more than this line. If "get=1\n\n"
      // arrives at once, size is 6: "get=1" is taken and the second '\n' stays for the next
      // readLine().
      std::string line(boost::asio::buffers_begin(_input.data()),
                       boost::asio::buffers_begin(_input.data()) + size);
      _input.consume(size);
      line.pop_back();  // '\n'
      reply = _session.onLine(line);
    }
    // Without another read no handler holds the connection, so it is destroyed and its socket
    // closes, after any last reply is written.
    bool more = !error && !_session.closed();
    if (reply.empty()) {
      if (more) readLine();
      return;
    }
    // The text must outlive this call, so the write handler shares its ownership.
    auto buffer = std::make_shared<std::string>(std::move(reply));
    boost::asio::async_write(
        _socket, boost::asio::buffer(*buffer),
        [self = shared_from_this(), buffer, more](const boost::system::error_code& written, size_t) {
          if (!written && more) self->readLine();
        });
  }

  stream_protocol::socket _socket;
  boost::asio::streambuf _input{1 << 20};  // a bound, so a client cannot make us buffer without end
  UapiSession _session;
};

}  // namespace

UapiServer::UapiServer(boost::asio::io_context& io, Device& device, std::filesystem::path path)
    : _device(device), _path(std::move(path)), _acceptor(io) {}

Result<std::unique_ptr<UapiServer>> UapiServer::listen(boost::asio::io_context& io, Device& device,
                                                       const std::filesystem::path& directory,
                                                       const std::string& interfaceName) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return fail(Error::system("UAPI directory " + directory.string(), ec));
  ::chmod(directory.c_str(), 0755);
  auto path = directory / (interfaceName + ".sock");

  // A socket that still answers belongs to a running device; a dead one is left over from a crash.
  {
    stream_protocol::socket probe(io);
    boost::system::error_code connectError;
    probe.connect(stream_protocol::endpoint(path.string()), connectError);
    if (!connectError) return fail("UAPI socket " + path.string() + ": already in use");
  }
  // bind fails on an existing path, even a dead socket's. A missing file is no error here.
  std::filesystem::remove(path, ec);

  std::unique_ptr<UapiServer> server(new UapiServer(io, device, path));
  boost::system::error_code error;
  // Only root may configure the device: the socket is created owner-only.
  mode_t old = ::umask(0077);
  server->_acceptor.open(stream_protocol(), error);
  // This call creates the socket file, so it must run before the old umask returns: 0777 masked by
  // 0077 leaves 0700.
  if (!error) server->_acceptor.bind(stream_protocol::endpoint(path.string()), error);
  ::umask(old);
  if (!error) server->_acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  // Dropping the server here runs its destructor, which closes the acceptor and removes the path.
  if (error) return fail(Error::system("UAPI socket " + path.string(), error));
  server->accept();
  return server;
}

UapiServer::~UapiServer() {
  boost::system::error_code ignored;
  _acceptor.close(ignored);
  std::error_code removeError;
  std::filesystem::remove(_path, removeError);
}

void UapiServer::accept() {
  _acceptor.async_accept([this](const boost::system::error_code& error, stream_protocol::socket socket) {
    // Closing the acceptor in the destructor ends the pending accept with this error; the handler
    // must return before using `this`, which may be gone.
    if (error == boost::asio::error::operation_aborted) return;
    if (!error) std::make_shared<Connection>(std::move(socket), _device)->readLine();
    accept();
  });
}

}  // namespace velmo::wg
