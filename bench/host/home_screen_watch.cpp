/*
 * Polls a process's windows until one looks like a stored picture. waitForHome picks the window
 * and grabs it; matches then compares the grab with the reference pixel by pixel, allowing small
 * colour differences and a small share of differing pixels. The reference has to be set first, as
 * a null one matches nothing.
 */
#include "bench/host/home_screen_watch.hpp"

#include <QString>
#include <cstdlib>
#include <thread>

#include "host/tests/x11_display.hpp"

namespace velmo::host::bench {
namespace {

// Anti-aliased edges and the glow's dithering differ a little between frames; another screen differs in
// far more than this share of pixels.
constexpr double kDifferentShare = 0.005;
constexpr int kChannelTolerance = 24;

}  // namespace

bool HomeScreenWatch::matches(const QImage& shot) const {
  if (shot.size() != _reference.size()) return false;
  const QImage a = shot.convertToFormat(QImage::Format_RGB32);
  const QImage b = _reference.convertToFormat(QImage::Format_RGB32);
  long different = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (std::abs(qRed(left[x]) - qRed(right[x])) > kChannelTolerance ||
          std::abs(qGreen(left[x]) - qGreen(right[x])) > kChannelTolerance ||
          std::abs(qBlue(left[x]) - qBlue(right[x])) > kChannelTolerance)
        ++different;
    }
  }
  // Strictly less: in a 400 by 800 window the bound is 1600 pixels, so 1599 differing pixels still
  // match and 1600 do not.
  return double(different) < kDifferentShare * a.width() * a.height();
}

// The limit is checked only before each look, so a grab begun in time may still return true
// slightly after it.
bool HomeScreenWatch::waitForHome(uint32_t pid, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<test::x11::WindowId> windows = test::x11::windowsOf(pid, QStringLiteral("velmo VPN"));
    if (windows.size() == 1 && test::x11::opaque(windows.front()) &&
        matches(test::x11::grab(windows.front())))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace velmo::host::bench
