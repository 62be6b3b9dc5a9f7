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

bool isPictograph(uint u) {
  return (u >= 0x1F000 && u <= 0x1FAFF) || (u >= 0x2300 && u <= 0x23FF) ||
         (u >= 0x2600 && u <= 0x27BF) || (u >= 0x2B00 && u <= 0x2BFF);
}

// The code point that ends before `end` (a surrogate pair as one); 0 at the start.
uint pointBefore(const QString& s, int end) {
  if (end <= 0) return 0;
  const QChar c = s[end - 1];
  if (c.isLowSurrogate() && end >= 2 && s[end - 2].isHighSurrogate())
    return QChar::surrogateToUcs4(s[end - 2], c);
  return c.unicode();
}

uint pointAt(const QString& s, int at) {
  if (at >= s.size()) return 0;
  const QChar c = s[at];
  if (c.isHighSurrogate() && at + 1 < s.size() && s[at + 1].isLowSurrogate())
    return QChar::surrogateToUcs4(c, s[at + 1]);
  return c.unicode();
}

// A zero-width joiner between two pictographs draws them as one picture (a family, a job): it
// hides nothing there. A variation selector may stand between the first and the joiner.
bool joinsPictographs(const QString& s, int at) {
  int end = at;
  if (end > 0 && s[end - 1].unicode() == 0xFE0F) --end;
  return isPictograph(pointBefore(s, end)) && isPictograph(pointAt(s, at + 1));
}
}  // namespace

QString displayName(const QString& name) {
  // Views ask on every paint: most names hold none and are handed back shared.
  if (std::none_of(name.begin(), name.end(), shownAsCode)) return name;
  QString out;
  for (int i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (!shownAsCode(c) || (c.unicode() == 0x200D && joinsPictographs(name, i))) {
      out += c;
      continue;
    }
    out += QStringLiteral("[U+%1]").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}
