#pragma once
// The access code an administrator mails: 16 characters of 0-9 and A-Z, shown and typed in four groups
// of four joined by "-".

#include <QString>

namespace velmo::client {

inline constexpr qsizetype accessKeyLength = 16;

// Upper case, only 0-9 and A-Z, at most the first 16 of them, grouped by four from the left.
[[nodiscard]] QString formatAccessKey(const QString& text);

// The number of characters once every "-" is removed.
[[nodiscard]] qsizetype accessKeyCharCount(const QString& text);

[[nodiscard]] inline bool isCompleteAccessKey(const QString& text) {
  return accessKeyCharCount(text) == accessKeyLength;
}

}  // namespace velmo::client
