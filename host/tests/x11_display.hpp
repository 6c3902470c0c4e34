#pragma once
// The host's tests look at its window from outside, as a user's desktop does: an Xvfb of their own and
// the X11 properties of the windows on it.
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/child_process.hpp"

namespace velmo::host::test {

// An Xvfb on a free display number, ended with the object; `name()` is ":N", empty when it did not start.
class VirtualDisplay {
 public:
  VirtualDisplay();
  [[nodiscard]] const QString& name() const { return _name; }

 private:
  std::unique_ptr<test_support::ChildProcess> _server;
  QString _name;
};

// Top-level windows of the display the running QGuiApplication is connected to (xcb).
namespace x11 {

using WindowId = uint32_t;

// The root's children from the bottom of the stack to the top.
[[nodiscard]] std::vector<WindowId> stack();
[[nodiscard]] QString title(WindowId window);  // _NET_WM_NAME, else WM_NAME
[[nodiscard]] std::optional<uint32_t> processId(WindowId window);
[[nodiscard]] bool viewable(WindowId window);
[[nodiscard]] bool opaque(WindowId window);  // _NET_WM_WINDOW_OPACITY full or absent
[[nodiscard]] QRect geometry(WindowId window);
// The viewable top-level windows titled `title` of process `pid`.
[[nodiscard]] std::vector<WindowId> windowsOf(uint32_t pid, const QString& title);
[[nodiscard]] QImage grab(WindowId window);

}  // namespace x11
}  // namespace velmo::host::test
