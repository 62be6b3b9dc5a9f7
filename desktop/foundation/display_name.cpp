#include "desktop/foundation/display_name.h"

#include <algorithm>

bool isBidiControl(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
         u == 0x200F || u == 0x061C;
}

QString displayName(const QString& name) {
  // Views ask on every paint: most names hold none and are handed back shared.
  if (std::none_of(name.begin(), name.end(), isBidiControl)) return name;
  QString out;
  for (const QChar c : name) {
    if (!isBidiControl(c)) {
      out += c;
      continue;
    }
    out += QStringLiteral("[U+%1]").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}
