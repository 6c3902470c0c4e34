#include <QCoreApplication>
#include <QWindow>

#include "client/lib/core/app_log.hpp"
#include "client/lib/features/settings/share_sheet.hpp"
#include "client/lib/features/settings/share_ui_windows.hpp"

namespace velmo::client {

std::optional<QString> shareText(const QString& text, QWindow* window, QRectF) {
  // The desktop share UI takes the window only: it places itself, so there is no anchor to give it.
  if (window) {
    const std::wstring title =
        QCoreApplication::translate("AppLocalizations", "Invite a friend").toStdWString();
    const std::optional<std::string> failure =
        showShareUi(reinterpret_cast<void*>(window->winId()), title, text.toStdWString());
    if (!failure) return std::nullopt;
    AppLog::add(QStringLiteral("share failed: ") + QString::fromStdString(*failure));
  }
  return QCoreApplication::translate("AppLocalizations", "Couldn't open the share window.");
}

}  // namespace velmo::client
