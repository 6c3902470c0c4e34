// Sends "ping" from a socket that carries the service's mark from before its first packet, as the
// tunnel engines' sockets do, and exits 0 when the echo server answers "pong".
//
//   marked_probe tcp|udp ADDRESS PORT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/service_socket_mark.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: marked_probe tcp|udp ADDRESS PORT\n");
    return 2;
  }
  const bool tcp = std::strcmp(argv[1], "tcp") == 0;
  sockaddr_storage address{};
  socklen_t length = 0;
  const auto port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, argv[2], &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, argv[2], &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    length = sizeof *v6;
  } else {
    std::fprintf(stderr, "marked_probe: bad address %s\n", argv[2]);
    return 2;
  }
  const int fd = socket(address.ss_family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  const int mark = static_cast<int>(velmo::kServiceSocketMark);
  // Linux applies SO_SNDTIMEO to connect as well: a blocked SYN ends the probe instead of hanging it.
  const timeval timeout{.tv_sec = 2, .tv_usec = 0};
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    std::perror("marked_probe: socket");
    return 1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    std::perror("marked_probe: connect");
    return 1;
  }
  if (send(fd, "ping\n", 5, 0) != 5) {
    std::perror("marked_probe: send");
    return 1;
  }
  char reply[64] = {};
  const ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
  close(fd);
  return n > 0 && std::string(reply).find("pong") != std::string::npos ? 0 : 1;
}
