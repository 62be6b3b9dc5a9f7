#include "desktop/foundation/display_name.h"

#include <algorithm>
#include <iterator>

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Unicode's default-ignorable code points and format characters (general category Cf), with
// the line and paragraph separators, less the variation selectors (below). Sorted.
constexpr Range kShown[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF},
    {0xE01F0, 0xE0FFF},
};

bool inRanges(char32_t u) {
  const auto* after = std::upper_bound(std::begin(kShown), std::end(kShown), u,
                                       [](char32_t v, const Range& r) { return v < r.first; });
  return after != std::begin(kShown) && u <= std::prev(after)->last;
}

// Default-ignorable too, but they choose how the character before them is drawn.
bool isVariationSelector(char32_t u) {
  return (u >= 0xFE00 && u <= 0xFE0F) || (u >= 0xE0100 && u <= 0xE01EF) ||
         (u >= 0x180B && u <= 0x180D) || u == 0x180F;
}

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;

bool isPictograph(char32_t u) {
  return (u >= 0x1F000 && u <= 0x1FAFF) || (u >= 0x2300 && u <= 0x23FF) ||
         (u >= 0x2600 && u <= 0x27BF) || (u >= 0x2B00 && u <= 0x2BFF);
}

// The code point at `at` (a surrogate pair as one; a lone surrogate as itself); 0 past the end.
char32_t pointAt(const QString& s, int at) {
  if (at >= s.size()) return 0;
  const QChar c = s[at];
  if (c.isHighSurrogate() && at + 1 < s.size() && s[at + 1].isLowSurrogate())
    return QChar::surrogateToUcs4(c, s[at + 1]);
  return c.unicode();
}

int unitsOf(char32_t u) { return QChar::requiresSurrogates(u) ? 2 : 1; }

// The code point that ends before `end`; 0 at the start.
char32_t pointBefore(const QString& s, int end) {
  if (end <= 0) return 0;
  const QChar c = s[end - 1];
  if (c.isLowSurrogate() && end >= 2 && s[end - 2].isHighSurrogate())
    return QChar::surrogateToUcs4(s[end - 2], c);
  return c.unicode();
}

// A zero-width joiner between two pictographs draws them as one picture (a family, a job): it
// hides nothing there. A variation selector may stand between the first and the joiner.
bool joinsPictographs(const QString& s, int at) {
  int end = at;
  if (end > 0 && s[end - 1].unicode() == 0xFE0F) --end;
  return isPictograph(pointBefore(s, end)) && isPictograph(pointAt(s, at + 1));
}

// The length in UTF-16 units of the tag sequence after a black flag at `at` when it is one of
// the flags drawn as their own picture; 0 otherwise.
int flagTagsAfter(const QString& s, int at) {
  static const char* const kFlags[] = {"gbeng", "gbsct", "gbwls"};
  QString letters;
  int i = at;
  for (char32_t u = pointAt(s, i); u >= 0xE0020 && u < kCancelTag; u = pointAt(s, i)) {
    letters += QChar(char16_t(u - 0xE0000));
    i += 2;
    if (letters.size() > 5) return 0;
  }
  if (pointAt(s, i) != kCancelTag) return 0;
  for (const char* flag : kFlags)
    if (letters == QLatin1String(flag)) return i + 2 - at;
  return 0;
}

}  // namespace

QString displayName(const QString& name) {
  // Views ask on every paint: most names hold none and are handed back shared.
  QString out;
  bool changed = false;
  bool afterBase = false;  // the last code point is drawn as itself and may take a selector
  for (int i = 0; i < name.size();) {
    const char32_t u = pointAt(name, i);
    const int units = unitsOf(u);
    int kept = 0;
    if (u == kBlackFlag) {
      kept = units + flagTagsAfter(name, i + units);
    } else if (isVariationSelector(u)) {
      kept = afterBase ? units : 0;
    } else if (!inRanges(u) || (u == kZeroWidthJoiner && joinsPictographs(name, i))) {
      kept = units;
    }
    if (kept > 0) {
      if (changed) out += QStringView(name).mid(i, kept);
      afterBase = !isVariationSelector(u) && u != kZeroWidthJoiner && !QChar::isSpace(uint(u));
      i += kept;
      continue;
    }
    if (!changed) {
      out = name.left(i);
      changed = true;
    }
    out += QStringLiteral("[U+%1]").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
    afterBase = false;
    i += units;
  }
  return changed ? out : name;
}
