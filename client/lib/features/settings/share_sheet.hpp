#pragma once
// The system's share sheet for a text. Windows shows its share UI for the window; Linux has none, so the
// text goes to the clipboard. Gives the note to show in a snack bar, when the platform's way needs one.

#include <QRectF>
#include <QString>
#include <optional>

class QWindow;

namespace velmo::client {

// `anchor` is the rectangle in the window that the sheet points at; empty when unknown.
[[nodiscard]] std::optional<QString> shareText(const QString& text, QWindow* window, QRectF anchor);

}  // namespace velmo::client
