/*
 * Normalises typed or pasted text by filtering first and grouping afterwards, so dashes already
 * present never shift the groups.
 */
#include "client/lib/features/auth/access_key.hpp"

namespace velmo::client {

QString formatAccessKey(const QString& text) {
  QString valid;
  for (const QChar character : text.toUpper()) {
    if (valid.size() == accessKeyLength) break;
    // Only ASCII: QChar::isLetterOrNumber would let Cyrillic and other scripts through.
    const char16_t unit = character.unicode();
    if ((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z')) valid.append(character);
  }
  QString grouped;
  // "ab12-cd" has become "AB12CD" by now and leaves as "AB12-CD"; no dash follows the last group.
  for (qsizetype i = 0; i < valid.size(); i += 4) {
    if (i > 0) grouped.append(u'-');
    grouped.append(valid.mid(i, 4));
  }
  return grouped;
}

qsizetype accessKeyCharCount(const QString& text) { return text.size() - text.count(u'-'); }

}  // namespace velmo::client
