#pragma once
// One libnftables context and the netlink socket it holds for its whole life. A table with the owner
// flag belongs to that socket: the kernel deletes it when the socket closes, also when the process dies.

#include <memory>
#include <string_view>

#include "common/result.hpp"

struct nft_ctx;

namespace velmo::firewall {

class NftSession {
 public:
  [[nodiscard]] static Result<std::unique_ptr<NftSession>> open();
  ~NftSession();
  NftSession(const NftSession&) = delete;
  NftSession& operator=(const NftSession&) = delete;

  // Runs an nft script as one transaction: all of it takes effect or none.
  [[nodiscard]] Result<> run(std::string_view script);

 private:
  explicit NftSession(nft_ctx* context) : _context(context) {}
  nft_ctx* _context;
};

}  // namespace velmo::firewall
