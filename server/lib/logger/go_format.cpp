/*
 * Turns a format text and an array of values into text by the rules of Go's fmt verbs, appending
 * to the caller's string. AppendGoFormat gathers the flags, width and precision of one directive
 * at a time and passes them with the next value to AppendArg, which picks a formatter by the
 * value's kind. The formatters build the body first and hand it to Pad last, so the width covers
 * signs, prefixes and quotes too. A verb that does not fit its value is reported inside the
 * output, and formatting goes on.
 */
#include "server/lib/logger/go_format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace logger {
namespace {

struct Directive {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // -1 stands for "not given", here and in precision. Zero cannot do that job, since "%.0f" asks
  // for no decimals while "%f" gets six.
  int width = -1;
  int precision = -1;
};

// Durations and objects with ToString are held as kText, so they are named "string" as well: "%d"
// with a two-second duration gives "%!d(string=2s)".
const char* TypeName(Arg::Kind kind) {
  switch (kind) {
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kUint:
      return "uint";
    case Arg::Kind::kFloat:
      return "float64";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kText:
      break;
  }
  return "string";
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "µµ" is four bytes but
  // counts as 2, so "%4v" adds two blanks.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 when the bytes are not valid UTF-8.
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune) {
  unsigned char c = s[i];
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2. A
  // stray continuation byte, 0x80 to 0xBF, also gets length 0.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // The length check must come before the loop, which reads up to s[i + len - 1]; a sequence cut
  // off by the end of the text counts as invalid.
  if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  uint32_t r = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  // The smallest value that needs a sequence of that length, indexed by len. Anything lower is an
  // overlong form, such as E0 80 80 for zero.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

void AppendRune(uint32_t r, std::string* out) {
  // Surrogates and values past the Unicode range have no valid UTF-8 form, so U+FFFD is written in
  // their place.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // U+00B5 (µ) shows the split: 0xB5 >> 6 is 2, giving 0xC2, and the low six bits 0x35 give
    // 0xB5.
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// strconv.Quote's escaping of one rune (or one invalid byte) for quote character q.
void AppendQuotedRune(uint32_t r, bool valid, char q, std::string* out) {
  // For an invalid sequence r holds the raw byte, not a rune. It has to be handled first, or byte
  // 0xFF would be written as the letter U+00FF.
  if (!valid) {
    fmt::format_to(std::back_inserter(*out), "\\x{:02x}", r);
    return;
  }
  switch (r) {
    case '\a':
      *out += "\\a";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\v':
      *out += "\\v";
      return;
    case '\\':
      *out += "\\\\";
      return;
    default:
      break;
  }
  // The quote character in use is the one that needs a backslash; a double quote inside '...'
  // stays as it is.
  if (r == static_cast<uint32_t>(q)) {
    out->push_back('\\');
    out->push_back(q);
  } else if (r < 0x20 || r == 0x7F) {
    fmt::format_to(std::back_inserter(*out), "\\x{:02x}", r);
  } else if (r >= 0x80 && r < 0xA0) {
    fmt::format_to(std::back_inserter(*out), "\\u{:04x}", r);
  } else {
    AppendRune(r, out);
  }
}

void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t len = DecodeRune(s, i, &r);
    // An invalid byte is escaped alone and the scan resumes at the very next byte, so valid text
    // after it still decodes: "é\xff" keeps its é.
    if (len == 0) {
      AppendQuotedRune(static_cast<unsigned char>(s[i]), false, '"', out);
      ++i;
    } else {
      AppendQuotedRune(r, true, '"', out);
      i += len;
    }
  }
  out->push_back('"');
}

// Go's shortest %v form of a float: %e form when the exponent is below -4 or at least 6.
std::string ShortestFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  // The digits in buf have no terminating zero, which atoi needs, hence the copy into a string.
  // atoi accepts the leading sign in "+06" or "-05".
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) {
    std::string out(sci);
    // Go writes at least two exponent digits, as C does; to_chars may write one.
    if (out.size() - e == 3) out.insert(e + 2, "0");
    return out;
  }
  // Exponents from -4 to 5 are all that reach this point, so the fixed form is short and fits buf.
  // buf can be reused because sci is not read again.
  res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, res.ptr - buf);
}

// Pads a formatted value to the width: spaces on the left (or right with '-'), or zeros after
// the sign for numbers with '0'.
void Pad(const Directive& directive, std::string_view body, bool numeric, std::string* out) {
  size_t runes = RuneCount(body);
  // This test also protects the subtraction below: a missing width (-1) or a body longer than the
  // width would wrap fill to a huge count.
  if (directive.width < 0 || runes >= static_cast<size_t>(directive.width)) {
    out->append(body);
    return;
  }
  size_t fill = directive.width - runes;
  // '-' is tested before '0', so "%-05d" pads with blanks on the right. Zeros there would change
  // the number.
  if (directive.minus) {
    out->append(body);
    out->append(fill, ' ');
  } else if (directive.zero) {
    // The comparison yields 0 or 1 and serves as the length of the sign. "-42" at width 5 has fill
    // 2 and becomes "-", "00", "42", that is "-0042".
    size_t sign = numeric && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ');
    out->append(body.substr(0, sign));
    out->append(fill, '0');
    out->append(body.substr(sign));
  } else {
    out->append(fill, ' ');
    out->append(body);
  }
}

// '+' wins over ' ' when both flags are set, and a negative number keeps its minus whatever the
// flags say.
std::string SignedText(const Directive& directive, bool negative, std::string digits) {
  if (negative) return "-" + digits;
  if (directive.plus) return "+" + digits;
  if (directive.space) return " " + digits;
  return digits;
}

std::string IntText(const Arg& a, const Directive& directive, int base, bool upper) {
  bool negative = a.kind() == Arg::Kind::kInt && a.int_value() < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, whose
  // positive counterpart does not fit in int64_t: it yields 9223372036854775808.
  uint64_t mag = a.kind() == Arg::Kind::kInt ? (negative ? 0 - static_cast<uint64_t>(a.int_value())
                                                         : static_cast<uint64_t>(a.int_value()))
                                             : a.uint_value();
  // Base 2 is the longest case, with 64 digits for a 64-bit value.
  char buf[80];
  auto res = std::to_chars(buf, buf + sizeof(buf), mag, base);
  std::string digits(buf, res.ptr - buf);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // For integers the precision is a minimum count of digits, not a cut: "%.5d" with 42 gives
  // "00042". The sign is not counted, as it is added at the end.
  if (directive.precision >= 0 && digits.size() < static_cast<size_t>(directive.precision)) {
    digits.insert(0, directive.precision - digits.size(), '0');
  }
  if (directive.sharp && base == 16) digits.insert(0, upper ? "0X" : "0x");
  // A leading zero already there, for instance from the precision, is not doubled.
  if (directive.sharp && base == 8 && digits[0] != '0') digits.insert(0, "0");
  // The sign goes on last so that it stands before the base prefix: "%#x" with -255 gives "-0xff".
  return SignedText(directive, negative, std::move(digits));
}

std::string FloatText(double v, const Directive& directive, char verb) {
  // These values have no digits, so they return before any precision is applied.
  if (std::isnan(v) || std::isinf(v)) {
    std::string s = ShortestFloat(v);
    // ShortestFloat gives positive infinity a plus sign, which stays here only if the '+' flag
    // asks for it. "-Inf" and "NaN" pass unchanged.
    if (s == "+Inf" && !directive.plus) s = directive.space ? " Inf" : "Inf";
    return s;
  }
  std::string s;
  if ((verb == 'g' || verb == 'v') && directive.precision < 0) {
    s = ShortestFloat(v);
  } else {
    // Without a precision six is used, so "%e" with 1.0 prints "1.000000e+00". "%g" and "%v"
    // without one were handled above by the shortest form.
    int p = directive.precision < 0 ? 6 : directive.precision;
    switch (verb) {
      case 'e':
        s = fmt::format("{:.{}e}", v, p);
        break;
      case 'E':
        s = fmt::format("{:.{}E}", v, p);
        break;
      case 'g':
      case 'v':
        s = fmt::format("{:.{}g}", v, p);
        break;
      case 'G':
        s = fmt::format("{:.{}G}", v, p);
        break;
      // Takes 'f'; AppendArg passes 'F' in as 'f'.
      default:
        s = fmt::format("{:.{}f}", v, p);
        break;
    }
  }
  // The text is tested rather than the value, because negative zero prints a minus although it is
  // not below zero.
  if (s[0] == '-') return s;
  return SignedText(directive, false, std::move(s));
}

void AppendBadVerb(char verb, const Arg& a, std::string* out) {
  *out += "%!";
  out->push_back(verb);
  *out += "(";
  *out += TypeName(a.kind());
  *out += "=";
  // Ends the recursion: AppendValue uses 'v', which the formatters of all five kinds accept, so it
  // cannot come back here.
  AppendValue(a, out);
  *out += ")";
}

void AppendText(const Arg& a, const Directive& directive, char verb, std::string* out) {
  std::string_view s = a.text();
  switch (verb) {
    case 'v':
    case 's':
      if (directive.precision >= 0) {
        // The precision counts runes.
        size_t i = 0;
        // Each round steps over one lead byte and then its continuation bytes, so the cut never
        // splits a character. "%.1s" with "µx" stops at i = 2 and keeps "µ".
        for (int n = 0; i < s.size() && n < directive.precision; ++n) {
          ++i;
          while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        }
        s = s.substr(0, i);
      }
      Pad(directive, s, false, out);
      return;
    case 'q': {
      std::string q;
      AppendQuoted(s, &q);
      Pad(directive, q, false, out);
      return;
    }
    case 'x':
    case 'X': {
      // For hex the precision counts input bytes, not runes or hex digits: "%.1x" with "hi" gives
      // "68".
      if (directive.precision >= 0 && s.size() > static_cast<size_t>(directive.precision)) {
        s = s.substr(0, directive.precision);
      }
      std::string h;
      if (directive.sharp) h += verb == 'x' ? "0x" : "0X";
      for (unsigned char c : s) {
        if (verb == 'x') {
          fmt::format_to(std::back_inserter(h), "{:02x}", c);
        } else {
          fmt::format_to(std::back_inserter(h), "{:02X}", c);
        }
      }
      Pad(directive, h, false, out);
      return;
    }
    default:
      AppendBadVerb(verb, a, out);
  }
}

void AppendInt(const Arg& a, const Directive& directive, char verb, std::string* out) {
  // 0 marks a verb that is not a plain number; it then goes to the rune verbs or the bad-verb
  // report below.
  const int base = verb == 'v' || verb == 'd'   ? 10
                   : verb == 'x' || verb == 'X' ? 16
                   : verb == 'o'                ? 8
                   : verb == 'b'                ? 2
                                                : 0;
  if (base != 0) {
    Pad(directive, IntText(a, directive, base, verb == 'X'), true, out);
    return;
  }
  switch (verb) {
    case 'c':
    case 'q':
    case 'U': {
      int64_t v =
          a.kind() == Arg::Kind::kInt ? a.int_value() : static_cast<int64_t>(a.uint_value());
      // An unsigned value above the int64_t maximum turns negative in the cast above, so the v < 0
      // test catches it too and it becomes U+FFFD.
      uint32_t r = v < 0 || v > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(v);
      std::string s;
      if (verb == 'U') {
        s = fmt::format("U+{:04X}", r);
      } else if (verb == 'c') {
        AppendRune(r, &s);
      } else {
        s.push_back('\'');
        AppendQuotedRune(r, true, '\'', &s);
        s.push_back('\'');
      }
      Pad(directive, s, false, out);
      return;
    }
    default:
      AppendBadVerb(verb, a, out);
  }
}

void AppendArg(const Arg& a, const Directive& directive, char verb, std::string* out) {
  // The kind decides first and the verb second, so one verb can mean different things: "%x" gives
  // the digits of an integer but the bytes of a text, and "%q" quotes a character or a whole text.
  switch (a.kind()) {
    case Arg::Kind::kText:
      AppendText(a, directive, verb, out);
      return;
    case Arg::Kind::kInt:
    case Arg::Kind::kUint:
      AppendInt(a, directive, verb, out);
      return;
    case Arg::Kind::kBool:
      if (verb == 'v' || verb == 't') {
        Pad(directive, a.bool_value() ? "true" : "false", false, out);
      } else {
        AppendBadVerb(verb, a, out);
      }
      return;
    case Arg::Kind::kFloat:
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          Pad(directive, FloatText(a.float_value(), directive, verb == 'F' ? 'f' : verb), true,
              out);
          return;
        default:
          AppendBadVerb(verb, a, out);
      }
      return;
  }
}

// Reads a number at format[*i]; returns -1 when there is none.
int ReadNumber(std::string_view format, size_t* i) {
  int n = -1;
  while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') {
    // n is at most 1000000 before this step, so the product stays well within int. Clamping after
    // each digit keeps that true, and the remaining digits are still consumed.
    n = (n < 0 ? 0 : n) * 10 + (format[*i] - '0');
    if (n > 1000000) n = 1000000;  // a width beyond this is a typo, not a request
    ++*i;
  }
  return n;
}

// A '*' width or precision takes the next value, which must be an integer.
bool ReadStar(const Arg* args, size_t count, size_t* next, int* value) {
  if (*next >= count) return false;
  // The value is used up even if it turns out not to fit. "%*d" with "w" and 1 therefore reports
  // the bad width and still prints the 1.
  const Arg& a = args[(*next)++];
  // The bounds make the cast to int exact and let the caller negate a negative width without
  // overflow.
  if (a.kind() == Arg::Kind::kInt && a.int_value() >= -1000000 && a.int_value() <= 1000000) {
    *value = static_cast<int>(a.int_value());
    return true;
  }
  if (a.kind() == Arg::Kind::kUint && a.uint_value() <= 1000000) {
    *value = static_cast<int>(a.uint_value());
    return true;
  }
  return false;
}

}  // namespace

void AppendValue(const Arg& a, std::string* out) { AppendArg(a, Directive{}, 'v', out); }

void AppendGoFormat(std::string_view format, const Arg* args, size_t count, std::string* out) {
  // Shared by '*' and the verbs: "%*d" takes its width from args[next] and its number from the one
  // after.
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out->append(format.substr(i));
      break;
    }
    out->append(format.substr(i, pct - i));
    i = pct + 1;
    Directive directive;
    // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%03d"
    // leaves just the 3 to be read as the width.
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '+')
        directive.plus = true;
      else if (c == '-')
        directive.minus = true;
      else if (c == '#')
        directive.sharp = true;
      else if (c == ' ')
        directive.space = true;
      else if (c == '0')
        directive.zero = true;
      else
        break;
    }
    if (i < format.size() && format[i] == '*') {
      ++i;
      if (!ReadStar(args, count, &next, &directive.width)) *out += "%!(BADWIDTH)";
      // A negative '*' width means left alignment: -5 acts like the '-' flag with width 5.
      if (directive.width < 0) {
        directive.minus = true;
        directive.width = -directive.width;
      }
    } else {
      directive.width = ReadNumber(format, &i);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (!ReadStar(args, count, &next, &directive.precision)) *out += "%!(BADPREC)";
      } else {
        directive.precision = ReadNumber(format, &i);
        // A '.' without digits means precision zero, not a missing one.
        if (directive.precision < 0) directive.precision = 0;
      }
    }
    // Leaves the loop without returning, so values not yet used are still listed below: "end %"
    // with 1 gives "end %!(NOVERB)%!(EXTRA int=1)".
    if (i >= format.size()) {
      *out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // Takes no value; flags and width read before it have no effect.
    if (verb == '%') {
      out->push_back('%');
      continue;
    }
    if (next >= count) {
      *out += "%!";
      out->push_back(verb);
      *out += "(MISSING)";
      continue;
    }
    AppendArg(args[next++], directive, verb, out);
  }
  // Reports the values that no directive took, so that a surplus argument still shows in the
  // message.
  if (next < count) {
    *out += "%!(EXTRA ";
    for (size_t k = next; k < count; ++k) {
      if (k > next) *out += ", ";
      *out += TypeName(args[k].kind());
      out->push_back('=');
      AppendValue(args[k], out);
    }
    out->push_back(')');
  }
}

}  // namespace logger
