#include "desktop/foundation/display_name.h"

#include <algorithm>

bool isBidiControl(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
         u == 0x200F || u == 0x061C;
}

bool isInvisibleOrBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x200B && u <= 0x200D) || (u >= 0x2060 && u <= 0x2064) ||
         (u >= 0x206A && u <= 0x206F) || (u >= 0xFFF9 && u <= 0xFFFB) || u == 0x2028 ||
         u == 0x2029 || u == 0xFEFF || u == 0x00AD || u == 0x034F || u == 0x180E;
}

namespace {
bool shownAsCode(QChar c) { return isBidiControl(c) || isInvisibleOrBreak(c); }
}  // namespace

QString displayName(const QString& name) {
  // Views ask on every paint: most names hold none and are handed back shared.
  if (std::none_of(name.begin(), name.end(), shownAsCode)) return name;
  QString out;
  for (const QChar c : name) {
    if (!shownAsCode(c)) {
      out += c;
      continue;
    }
    out += QStringLiteral("[U+%1]").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}
