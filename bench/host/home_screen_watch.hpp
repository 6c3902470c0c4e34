#pragma once
// Tells when velmo-vpn's window shows the home screen: a grab of the window that matches, but for a few
// pixels, a picture of the settled home screen.
#include <QImage>
#include <chrono>
#include <cstdint>

namespace velmo::host::bench {

class HomeScreenWatch {
 public:
  void setReference(QImage settled) { _reference = std::move(settled); }
  [[nodiscard]] const QImage& reference() const { return _reference; }
  // Polls the opaque window of `pid` until it matches; false after `limit`.
  [[nodiscard]] bool waitForHome(uint32_t pid, std::chrono::milliseconds limit) const;

 private:
  [[nodiscard]] bool matches(const QImage& shot) const;

  QImage _reference;
};

}  // namespace velmo::host::bench
