#include "host/title_bar_follower.hpp"

#include "host/native_desktop.hpp"

namespace velmo::host {

bool TitleBarFollower::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType == "windows_generic_MSG" && isThemeChangeMessage(message))
    applyTitleBarTheme(_window.winId());
  return false;  // the window handles the message as usual
}

}  // namespace velmo::host
