#include "client/lib/ui/fonts.hpp"

#include <QFontDatabase>

namespace velmo::client {

void installBundledFonts() {
  // A build without the font leaves emoji to the system's fallback fonts.
  QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/emoji.ttf"));
}

}  // namespace velmo::client
