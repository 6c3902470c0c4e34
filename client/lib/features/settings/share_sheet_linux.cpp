/*
 * Puts the text on the clipboard, replacing what was there, and returns a note asking the user to
 * paste it; window and anchor are unused.
 */
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "client/lib/features/settings/share_sheet.hpp"

namespace velmo::client {

std::optional<QString> shareText(const QString& text, QWindow*, QRectF) {
  QGuiApplication::clipboard()->setText(text);
  return QCoreApplication::translate("AppLocalizations",
                                     "The invitation is copied: paste it into a message to a friend.");
}

}  // namespace velmo::client
