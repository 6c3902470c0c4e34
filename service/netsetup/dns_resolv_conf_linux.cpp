// The tunnel's DNS servers as a replaced resolv.conf, for systems without systemd-resolved. The earlier
// file is kept in memory and put back on restore(). A regular file is rewritten in place rather than
// renamed over, because `ip netns exec` and containers bind-mount it and a rename onto a mount point
// fails; a symlink (to a resolver manager's file) is replaced by a file of ours and recreated afterwards,
// so the manager's own file is never written. Our file also carries the earlier state in a comment, so
// that after a crash the next run puts that back instead of taking our file for the original.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <variant>

#include "common/hex.hpp"
#include "service/netsetup/dns_linux.hpp"
#include "service/netsetup/text.hpp"

namespace velmo::netsetup {
namespace {

namespace fs = std::filesystem;

struct Absent {};
struct Symlink {
  fs::path target;
};
struct Content {
  std::string text;
};
using Original = std::variant<Absent, Symlink, Content>;

Result<> writeInPlace(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(Error::fromErrno(concat("write ", path.string()), errno));
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(Error::fromErrno(concat("write ", path.string()), error));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0) return fail(Error::fromErrno(concat("write ", path.string()), errno));
  return {};
}

Result<> replaceSymlinkWithFile(const fs::path& path, std::string_view text) {
  fs::path temporary = path;
  temporary += ".velmo-new";
  if (auto r = writeInPlace(temporary, text); !r) return r;
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    return fail(Error::system(concat("replace ", path.string()), error));
  }
  return {};
}

Result<Original> readOriginal(const fs::path& path) {
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(Error::system(concat("stat ", path.string()), error));
  }
  if (!fs::exists(status)) return Original(Absent{});
  if (fs::is_symlink(status)) {
    fs::path target = fs::read_symlink(path, error);
    if (error) return fail(Error::system(concat("readlink ", path.string()), error));
    return Original(Symlink{std::move(target)});
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::fromErrno(concat("read ", path.string()), errno));
  std::ostringstream text;
  text << in.rdbuf();
  return Original(Content{std::move(text).str()});
}

constexpr std::string_view kOriginalMarker = "#velmo-original ";

std::string hexOf(std::string_view text) {
  return toHex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// One comment line that resolvers skip and that carries the earlier state exactly.
std::string encode(const Original& original) {
  if (auto* link = std::get_if<Symlink>(&original)) return "symlink " + hexOf(link->target.string());
  if (auto* content = std::get_if<Content>(&original)) return "content " + hexOf(content->text);
  return "absent";
}

// The earlier state carried by a file we wrote, or none when the file is not ours.
std::optional<Original> embeddedOriginal(const std::string& file) {
  const size_t at = file.find(kOriginalMarker);
  if (at == std::string::npos || (at != 0 && file[at - 1] != '\n')) return std::nullopt;
  std::string_view line(file);
  line = line.substr(at + kOriginalMarker.size());
  line = line.substr(0, line.find('\n'));
  if (line == "absent") return Original(Absent{});
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto bytes = fromHex(line.substr(space + 1));
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (line.substr(0, space) == "symlink" && !text.empty()) return Original(Symlink{std::move(text)});
  if (line.substr(0, space) == "content") return Original(Content{std::move(text)});
  return std::nullopt;
}

std::string render(std::span<const IpAddress> servers, const Original& original) {
  std::string text =
      "# Written by velmo VPN while the tunnel is up; the earlier file comes back afterwards.\n";
  for (const IpAddress& server : servers) text += concat("nameserver ", server.toString(), "\n");
  return text + std::string(kOriginalMarker) + encode(original) + "\n";
}

class ResolvConfDns final : public DnsConfigurator {
 public:
  explicit ResolvConfDns(fs::path path) : _path(std::move(path)) {}

  Result<> apply(uint32_t, std::span<const IpAddress> servers) override {
    if (servers.empty()) {
      restore();
      return {};
    }
    if (!_original) {
      auto original = readOriginal(_path);
      if (!original) return fail(std::move(original).error());
      // Our own file, left by a run that ended without restoring: the state before it is inside.
      if (auto* ours = std::get_if<Content>(&*original)) {
        if (auto earlier = embeddedOriginal(ours->text)) original = std::move(*earlier);
      }
      _original = std::move(*original);
    }
    const std::string text = render(servers, *_original);
    return std::holds_alternative<Symlink>(*_original) && fs::is_symlink(fs::symlink_status(_path))
               ? replaceSymlinkWithFile(_path, text)
               : writeInPlace(_path, text);
  }

  std::vector<std::string> removeLeftovers(uint32_t) override {
    if (_original) return {};  // our own file of this run: restore() puts it back
    auto found = readOriginal(_path);
    if (!found) return {};
    const auto* ours = std::get_if<Content>(&*found);
    if (!ours) return {};
    auto earlier = embeddedOriginal(ours->text);
    if (!earlier) return {};
    _original = std::move(*earlier);
    restore();
    return {concat("восстановлен ", _path.string(), ", оставшийся от прошлого запуска")};
  }

  void restore() override {
    if (!_original) return;
    std::error_code error;
    if (auto* link = std::get_if<Symlink>(&*_original)) {
      fs::remove(_path, error);
      fs::create_symlink(link->target, _path, error);
    } else if (auto* content = std::get_if<Content>(&*_original)) {
      (void)writeInPlace(_path, content->text);
    } else {
      fs::remove(_path, error);
    }
    _original.reset();
  }

 private:
  fs::path _path;
  std::optional<Original> _original;  // set while our file is in place
};

}  // namespace

std::unique_ptr<DnsConfigurator> makeResolvConfDns(std::filesystem::path path) {
  return std::make_unique<ResolvConfDns>(std::move(path));
}

}  // namespace velmo::netsetup
