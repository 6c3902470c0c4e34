#include "service/firewall/nft_session_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

namespace velmo::firewall {
namespace {

std::set<int> openDescriptors() {
  std::set<int> descriptors;
  if (DIR* dir = opendir("/proc/self/fd")) {
    // The listing's own descriptor is closed again at once, and the next socket may take its number.
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
        descriptors.insert(std::atoi(entry->d_name));
      }
    }
    closedir(dir);
  }
  return descriptors;
}

bool isNetfilterSocket(int fd) {
  int domain = 0;
  int protocol = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) {
    return false;
  }
  length = sizeof protocol;
  return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == NETLINK_NETFILTER;
}

// libnftables opens its socket without SOCK_CLOEXEC. A child process would inherit it and keep the table
// alive after the service is gone, so the socket is found among the descriptors that appeared and marked.
Result<> closeOnExec(const std::set<int>& before) {
  for (int fd : openDescriptors()) {
    if (before.contains(fd) || !isNetfilterSocket(fd)) {
      continue;
    }
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      return fail(Error::fromErrno("nftables: fcntl(FD_CLOEXEC)", errno));
    }
  }
  return {};
}

// libnftables ends the process when it cannot open its socket; finding that out first keeps it an error.
Result<> checkNetfilterAvailable() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (fd < 0) {
    return fail(Error::fromErrno("nftables: netlink socket", errno));
  }
  close(fd);
  return {};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Result<std::unique_ptr<NftSession>> NftSession::open() {
  if (auto available = checkNetfilterAvailable(); !available) {
    return fail(std::move(available.error()));
  }
  const std::set<int> before = openDescriptors();
  nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
  if (context == nullptr) {
    return fail("nftables: cannot create a context");
  }
  std::unique_ptr<NftSession> session(new NftSession(context));
  if (auto marked = closeOnExec(before); !marked) {
    return fail(std::move(marked.error()));
  }
  // Keep nft's messages out of the service's standard streams; errors come back as values.
  if (nft_ctx_buffer_output(context) != 0 || nft_ctx_buffer_error(context) != 0) {
    return fail("nftables: cannot buffer the output");
  }
  return session;
}

NftSession::~NftSession() { nft_ctx_free(_context); }

Result<> NftSession::run(std::string_view script) {
  const std::string text(script);
  if (nft_run_cmd_from_buffer(_context, text.c_str()) != 0) {
    std::string message = trimmed(nft_ctx_get_error_buffer(_context));
    return fail("nftables: " + (message.empty() ? std::string("command failed") : message));
  }
  return {};
}

}  // namespace velmo::firewall
