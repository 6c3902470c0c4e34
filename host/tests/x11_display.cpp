/*
 * Starts a private X server and inspects the windows on it through raw xcb requests. The window
 * queries share the connection of the running QGuiApplication, so one must exist on the xcb
 * platform before they are called. Each request waits for its reply, which the caller owns and
 * frees; a null reply, as for a window that has just closed, turns into an empty or false result.
 */
#include "host/tests/x11_display.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <cstring>

namespace velmo::host::test {

VirtualDisplay::VirtualDisplay() {
  // With -displayfd 1 Xvfb picks a free display and writes its number to standard output: "99"
  // gives ":99". Standard error stays apart so that a log line isn't read as the number.
  _server = std::make_unique<test_support::ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "2048x1800x24", "-nolisten", "tcp"},
      std::vector<std::string>{}, std::vector<std::string>{}, /*standardErrorToOutput=*/false);
  if (const std::optional<std::string> number = _server->readLine())
    _name = ":" + QString::fromStdString(*number);
}

namespace x11 {
namespace {

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name) {
  // The 0 is only_if_exists: a name that nobody has used yet is created, so it doesn't come back
  // as XCB_ATOM_NONE.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection(), xcb_intern_atom(connection(), 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

// The property's bytes, or none when the window does not have it.
std::optional<QByteArray> property(WindowId window, xcb_atom_t name, xcb_atom_t type) {
  // The length counts 32-bit units, so at most 4096 bytes are read and a longer value is cut.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection(), xcb_get_property(connection(), 0, window, name, type, 0, 1024), nullptr);
  std::optional<QByteArray> value;
  // The server reports an absent property with type NONE in a valid reply, so a non-null reply
  // alone proves nothing.
  if (reply && reply->type != XCB_ATOM_NONE) {
    value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                       xcb_get_property_value_length(reply));
  }
  std::free(reply);
  return value;
}

std::optional<uint32_t> cardinal(WindowId window, const char* name) {
  const std::optional<QByteArray> bytes = property(window, atom(name), XCB_ATOM_CARDINAL);
  // A property of another type comes back with no bytes, so the size check turns that down too and
  // keeps the copy below within bounds.
  if (!bytes || bytes->size() < 4) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, bytes->constData(), sizeof(value));
  return value;
}

}  // namespace

std::vector<WindowId> stack() {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
  xcb_query_tree_reply_t* reply =
      xcb_query_tree_reply(connection(), xcb_query_tree(connection(), root), nullptr);
  std::vector<WindowId> windows;
  if (reply) {
    const xcb_window_t* children = xcb_query_tree_children(reply);
    windows.assign(children, children + xcb_query_tree_children_length(reply));
  }
  std::free(reply);
  return windows;
}

QString title(WindowId window) {
  if (auto name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")))
    return QString::fromUtf8(*name);
  if (auto name = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) return QString::fromLatin1(*name);
  return {};
}

std::optional<uint32_t> processId(WindowId window) { return cardinal(window, "_NET_WM_PID"); }

bool viewable(WindowId window) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr);
  // Viewable is stricter than mapped: the window's ancestors must be mapped as well.
  const bool value = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return value;
}

bool opaque(WindowId window) {
  const std::optional<uint32_t> opacity = cardinal(window, "_NET_WM_WINDOW_OPACITY");
  // The full 32-bit range stands for 0 to 100 % opacity, so even 0xfffffffe counts as not yet
  // opaque.
  return !opacity || *opacity == 0xffffffffu;
}

QRect geometry(WindowId window) {
  xcb_get_geometry_reply_t* reply =
      xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr);
  QRect rect;
  if (reply) rect = QRect(reply->x, reply->y, reply->width, reply->height);
  std::free(reply);
  return rect;
}

std::vector<WindowId> windowsOf(uint32_t pid, const QString& wanted) {
  std::vector<WindowId> found;
  for (WindowId window : stack()) {
    // A window may close after stack() listed it; its process id is then nullopt, which equals no
    // pid, and the window is left out.
    if (processId(window) == pid && viewable(window) && title(window) == wanted) found.push_back(window);
  }
  return found;
}

QImage grab(WindowId window) { return QGuiApplication::primaryScreen()->grabWindow(window).toImage(); }

}  // namespace x11
}  // namespace velmo::host::test
