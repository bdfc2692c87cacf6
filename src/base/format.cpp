#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "base/strings.h"

namespace qb {

// Keeps its own shared copy of the error, so the argument may outlive the one passed in, and
// copies of the Arg share it.
Arg::Arg(const Error& e) : value_(std::make_shared<const Error>(e)) {}

// The pointer belongs to this Arg and is null when it holds something else.
const Error* Arg::AsError() const {
  if (auto p = std::get_if<std::shared_ptr<const Error>>(&value_)) return p->get();
  return nullptr;
}

namespace {

// A width or precision of -1 means none was given, which differs from 0: "%.0f" prints no
// decimals, "%f" prints six.
struct VerbFlags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int precision = -1;
};

// Width counts runes, not bytes, so accented text lines up; longer text is not cut. Zeros go after
// a sign: "-7" at width 4 becomes "-007". The minus flag wins over zero.
std::string Pad(std::string s, const VerbFlags& flags, bool numeric) {
  if (flags.width < 0) return s;
  size_t runes = RuneCount(s);
  if (runes >= static_cast<size_t>(flags.width)) return s;
  size_t n = static_cast<size_t>(flags.width) - runes;
  if (flags.minus) return s + std::string(n, ' ');
  if (flags.zero && numeric) {
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    return s.substr(0, sign) + std::string(n, '0') + s.substr(sign);
  }
  return std::string(n, ' ') + s;
}

std::string FormatUnsigned(uint64_t v, int base, bool upper) {
  // The loop below would yield an empty string for zero.
  if (v == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (v) {
    // Remainders come out lowest digit first, so each goes in front: 10 in base 2 yields 0, 1, 0,
    // 1 and reads "1010".
    out.insert(out.begin(), digits[v % static_cast<uint64_t>(base)]);
    v /= static_cast<uint64_t>(base);
  }
  return out;
}

// Sign and magnitude arrive apart so that the smallest int64, whose magnitude does not fit in
// int64, prints correctly.
std::string FormatInteger(bool negative, uint64_t magnitude, char verb, const VerbFlags& flags) {
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x': base = 16; break;
    case 'X': base = 16, upper = true; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = FormatUnsigned(magnitude, base, upper);
  // For integers, precision is a minimum number of digits: "%.3d" of 5 gives "005".
  if (flags.precision >= 0 && digits.size() < static_cast<size_t>(flags.precision))
    digits.insert(0, static_cast<size_t>(flags.precision) - digits.size(), '0');
  // An explicit precision of 0 prints no digits for the value 0, as in C.
  if (flags.precision == 0 && magnitude == 0) digits.clear();
  // Prefix first, then sign, since both are inserted at the front: -255 under "%#x" gives "-0xff".
  // Octal gets no second zero if it already starts with one.
  if (flags.sharp) {
    if (base == 16) digits.insert(0, upper ? "0X" : "0x");
    if (base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
  }
  if (negative) digits.insert(0, "-");
  else if (flags.plus) digits.insert(0, "+");
  else if (flags.space) digits.insert(0, " ");
  // A given precision turns zero padding off: "%05.3d" of 7 gives two spaces and "007".
  return Pad(digits, flags, flags.precision < 0);
}

// Shortest decimal digits and exponent of a finite non-negative double: value = 0.d1d2... * 10^dp.
void ShortestDigits(double v, std::string& digits, int& exponent) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  // 1234.5 becomes "1.2345e+03", so the digits are "12345" and the exponent is 3, with the point
  // after the first digit.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  exponent = exp10;  // value = d1.d2d3... * 10^exp10
}

std::string ExponentText(int exp10) {
  std::string out = exp10 < 0 ? "e-" : "e+";
  int a = std::abs(exp10);
  // The exponent has at least two digits: "e+05", "e-07", "e+100".
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

// The sign is taken off here and put back at the end, so the branches handle magnitudes alone.
// signbit also catches negative zero, which prints as "-0"; NaN loses its sign.
std::string FormatFloat(double v, char verb, const VerbFlags& flags) {
  std::string body;
  bool negative = std::signbit(v);
  double a = std::fabs(v);
  if (std::isnan(v)) {
    body = "NaN";
    negative = false;
  } else if (std::isinf(v)) {
    body = "Inf";
  } else if ((verb == 'v' || verb == 'g' || verb == 'G') && flags.precision < 0) {
    std::string digits;
    int exp10;
    ShortestDigits(a, digits, exp10);
    // Under 'v' plain notation lasts up to 10^21, under 'g' up to 10^6: a million is "1000000"
    // with 'v' and "1e+06" with 'g'. Below 10^-4 both use an exponent.
    int threshold = verb == 'v' ? 21 : 6;
    if (a != 0 && (exp10 < -4 || exp10 >= threshold)) {
      body = digits.substr(0, 1);
      if (digits.size() > 1) body += "." + digits.substr(1);
      body += ExponentText(exp10);
      if (verb == 'G') body = ToUpperASCII(body);
    } else if (a == 0) {
      body = "0";
    } else if (exp10 < 0) {
      // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
      body = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else {
      // The exponent plus one is the length of the integer part. 1500 has digits "15" and length
      // 4, so two zeros are added; 12.5 has digits "125" and length 2, so the point goes inside.
      size_t int_len = static_cast<size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        body = digits + std::string(int_len - digits.size(), '0');
      } else {
        body = digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    }
  } else {
    char buf[512];
    // The cap keeps the text within `buf`: the largest double has 309 integer digits, which with a
    // point and 100 decimals makes 410 characters.
    int precision = flags.precision < 0 ? 6 : std::min(flags.precision, 100);
    // printf has no 'v', so with an explicit precision it is treated as 'g'.
    char conv = verb == 'v' ? 'g' : verb;
    if (conv == 'F') conv = 'f';
    char fmtbuf[16];
    // Builds a format such as "%.2f". Width and flags are left out because Pad and the sign
    // handling below apply them.
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%.%d%c", precision, conv);
    std::snprintf(buf, sizeof buf, fmtbuf, a);
    body = buf;
  }
  if (negative) body.insert(0, "-");
  else if (flags.plus) body.insert(0, "+");
  else if (flags.space) body.insert(0, " ");
  // Infinity and NaN are padded with spaces even when the zero flag is set.
  return Pad(body, flags, !std::isnan(v) && !std::isinf(v));
}

// Cuts after whole runes, so a multi-byte character is not split; a negative precision keeps
// everything.
std::string TruncateRunes(std::string_view s, int precision) {
  if (precision < 0) return std::string(s);
  size_t i = 0;
  for (int k = 0; k < precision && i < s.size(); ++k) {
    size_t n;
    DecodeRune(s, i, &n);
    i += n;
  }
  return std::string(s.substr(0, i));
}

std::string HexBytes(std::string_view s, bool upper, bool spaced) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (spaced && i) out.push_back(' ');
    // The cast keeps bytes from 0x80 up from becoming negative indexes. "Hi" gives "4869", or "48
    // 69" when spaced.
    auto b = static_cast<unsigned char>(s[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  if (r == '\'') out += "\\'";
  else if (r == '\\') out += "\\\\";
  else if (IsPrintRune(r)) AppendRune(out, r);
  else {
    char buf[16];
    if (r < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
    else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
    out += buf;
  }
  out += "'";
  return out;
}

struct Formatter {
  std::string out;

  // The marker names the kind and value: "%d" given the string "hi" yields "%!d(string=hi)", and a
  // nil yields "%!d(<nil>)".
  void BadVerb(char32_t verb, const Arg& arg) {
    out += "%!";
    AppendRune(out, verb);
    out += "(";
    if (std::holds_alternative<Arg::Nil>(arg.value())) {
      out += "<nil>";
    } else {
      out += arg.KindName();
      out += "=";
      out += arg.Text();
    }
    out += ")";
  }

  // Serves strings and error texts; `arg` is needed just for the bad-verb marker. Precision cuts
  // the source before quoting or hex, so "%.2q" of "hello" gives "he" in quotes.
  void FormatString(std::string_view s, char32_t verb, const VerbFlags& flags, const Arg& arg) {
    switch (verb) {
      case 'v': case 's': case 'w':
        out += Pad(TruncateRunes(s, flags.precision), flags, false);
        return;
      case 'q':
        out += Pad(Quote(TruncateRunes(s, flags.precision)), flags, false);
        return;
      case 'x': case 'X':
        out += Pad(HexBytes(TruncateRunes(s, flags.precision), verb == 'X', flags.space), flags, false);
        return;
      default:
        BadVerb(verb, arg);
    }
  }

  void One(char32_t verb, const VerbFlags& flags, const Arg& arg) {
    // Handled ahead of the type branches, because 'T' is valid for any argument, nil included.
    if (verb == 'T') {
      out += Pad(std::holds_alternative<Arg::Nil>(arg.value()) ? "<nil>" : arg.KindName(), flags, false);
      return;
    }
    const auto& v = arg.value();
    if (std::holds_alternative<Arg::Nil>(v)) {
      if (verb == 'v') out += Pad("<nil>", flags, false);
      else BadVerb(verb, arg);
    } else if (auto b = std::get_if<bool>(&v)) {
      if (verb == 'v' || verb == 't') out += Pad(*b ? "true" : "false", flags, false);
      else BadVerb(verb, arg);
    } else if (auto i = std::get_if<int64_t>(&v)) {
      bool neg = *i < 0;
      // Negating in unsigned arithmetic avoids overflow: the smallest int64 yields 2^63, which
      // int64 cannot hold.
      uint64_t mag = neg ? uint64_t(0) - static_cast<uint64_t>(*i) : static_cast<uint64_t>(*i);
      IntegerVerb(neg, mag, verb, flags, arg);
    } else if (auto u = std::get_if<uint64_t>(&v)) {
      IntegerVerb(false, *u, verb, flags, arg);
    } else if (auto r = std::get_if<Arg::Rune>(&v)) {
      IntegerVerb(false, r->value, verb, flags, arg);
    } else if (auto d = std::get_if<double>(&v)) {
      switch (verb) {
        case 'v': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
          out += FormatFloat(*d, static_cast<char>(verb), flags);
          break;
        default:
          BadVerb(verb, arg);
      }
    } else if (auto s = std::get_if<std::string>(&v)) {
      FormatString(*s, verb, flags, arg);
    } else if (auto dur = std::get_if<Arg::Duration>(&v)) {
      if (verb == 'v' || verb == 's') {
        out += Pad(FormatDuration(dur->value), flags, false);
      } else {
        // Other verbs see a duration as its count of nanoseconds, so "%d" of 2ms gives 2000000.
        auto n = dur->value.count();
        bool neg = n < 0;
        IntegerVerb(neg, neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                    verb, flags, arg);
      }
    } else if (auto list = std::get_if<std::vector<std::string>>(&v)) {
      if (verb == 'v' || verb == 's' || verb == 'q') {
        // Width applies to the bracketed list as a whole, not to its elements, and precision is
        // not used.
        std::string body = "[";
        for (size_t k = 0; k < list->size(); ++k) {
          if (k) body += " ";
          body += verb == 'q' ? Quote((*list)[k]) : (*list)[k];
        }
        body += "]";
        out += Pad(body, flags, false);
      } else {
        BadVerb(verb, arg);
      }
    } else if (auto e = arg.AsError()) {
      switch (verb) {
        case 'v': case 's': case 'w': case 'q': case 'x': case 'X':
          // An error behaves as its text would, so string verbs work on it and a verb such as 'd'
          // gives the marker.
          FormatString(e->Text(), verb, flags, arg);
          break;
        default:
          BadVerb(verb, arg);
      }
    }
  }

  void IntegerVerb(bool neg, uint64_t mag, char32_t verb, const VerbFlags& flags, const Arg& arg) {
    switch (verb) {
      case 'v': case 'd': case 'x': case 'X': case 'o': case 'b':
        out += FormatInteger(neg, mag, static_cast<char>(verb == 'v' ? 'd' : verb), flags);
        break;
      case 'c': {
        std::string s;
        // A negative number is no rune, so the replacement character U+FFFD stands in for it.
        AppendRune(s, static_cast<char32_t>(neg ? 0xFFFD : mag));
        out += Pad(s, flags, false);
        break;
      }
      case 'q':
        out += Pad(QuoteRune(static_cast<char32_t>(neg ? 0xFFFD : mag)), flags, false);
        break;
      default:
        BadVerb(verb, arg);
    }
  }
};

}  // namespace

// Uses a Formatter of its own, so the text does not mix with output that a caller such as BadVerb
// is building.
std::string Arg::Text() const {
  Formatter f;
  f.One('v', VerbFlags{}, *this);
  return f.out;
}

std::string Arg::KindName() const {
  struct Visitor {
    std::string operator()(const Nil&) const { return "<nil>"; }
    std::string operator()(bool) const { return "bool"; }
    std::string operator()(int64_t) const { return "int"; }
    std::string operator()(uint64_t) const { return "uint"; }
    std::string operator()(double) const { return "float64"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const Rune&) const { return "int32"; }
    std::string operator()(const Duration&) const { return "time.Duration"; }
    std::string operator()(const std::vector<std::string>&) const { return "[]string"; }
    std::string operator()(const std::shared_ptr<const Error>&) const { return "*errors.errorString"; }
  };
  return std::visit(Visitor{}, value_);
}

// Arguments are consumed from left to right, one per verb. Too few leave MISSING markers, and
// leftovers are listed at the end.
std::string Sprintf(std::string_view format, std::initializer_list<Arg> args) {
  Formatter f;
  f.out.reserve(format.size() + 16);
  const Arg* next = args.begin();
  const Arg* end = args.end();
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c != '%') {
      // Copies the literal text up to the next '%' in one piece.
      size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      f.out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      f.out += "%!(NOVERB)";
      break;
    }
    VerbFlags flags;
    // Flags may come in any order and repeat. Minus cancels zero whichever comes first. A leading
    // '0' is taken here, so it is not read as part of the width.
    for (; i < format.size(); ++i) {
      char flag = format[i];
      if (flag == '-') flags.minus = true, flags.zero = false;
      else if (flag == '+') flags.plus = true;
      else if (flag == '#') flags.sharp = true;
      else if (flag == ' ') flags.space = true;
      else if (flag == '0') flags.zero = !flags.minus;
      else break;
    }
    // Leaves `into` alone when there are no digits, so an absent width stays -1.
    auto read_number = [&](int& into) {
      int n = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Digits beyond the bound are still consumed but no longer added, so n stays below 1000000
        // and cannot overflow.
        if (n < 100000) n = n * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) into = n;
      return any;
    };
    read_number(flags.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A bare point means precision 0, so "%.f" equals "%.0f".
      if (!read_number(flags.precision)) flags.precision = 0;
    }
    if (i >= format.size()) {
      f.out += "%!(NOVERB)";
      break;
    }
    size_t n;
    // The verb is decoded as a rune so that a marker can repeat a multi-byte one whole.
    char32_t verb = DecodeRune(format, i, &n);
    i += n;
    // Checked before the arguments, so "%%" uses none up.
    if (verb == '%') {
      f.out += '%';
      continue;
    }
    if (next == end) {
      f.out += "%!";
      AppendRune(f.out, verb);
      f.out += "(MISSING)";
      continue;
    }
    f.One(verb, flags, *next++);
  }
  // Format "x" with the arguments 1 and "b" gives "x%!(EXTRA int=1, string=b)".
  if (next != end) {
    f.out += "%!(EXTRA ";
    for (const Arg* a = next; a != end; ++a) {
      if (a != next) f.out += ", ";
      if (std::holds_alternative<Arg::Nil>(a->value())) {
        f.out += "<nil>";
      } else {
        f.out += a->KindName();
        f.out += "=";
        f.out += a->Text();
      }
    }
    f.out += ")";
  }
  return f.out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t r = DecodeRune(s, i, &n);
    auto byte = static_cast<unsigned char>(s[i]);
    // An invalid byte decodes as U+FFFD with length 1 and is kept visible as, say, \xff. A real
    // U+FFFD in the text takes three bytes, so it does not match.
    if (r == 0xFFFD && n == 1 && byte >= 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", byte);
      out += buf;
      i += n;
      continue;
    }
    i += n;
    // `continue` inside the switch moves on to the next rune of the loop, skipping the numeric
    // escapes below.
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintRune(r)) {
      AppendRune(out, r);
      continue;
    }
    char buf[16];
    if (r < 0x20 || r == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
    else if (r < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
    else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
    out += buf;
  }
  out += "\"";
  return out;
}

namespace {
// Writes v/10^prec with trailing zeros (and a bare point) removed, as Go's Duration.String.
std::string FractionText(uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  // Pads so that at least one digit is left before the point: 5 with `prec` 3 becomes "0005" and
  // then "0.005", while 1500 gives "1.5".
  if (static_cast<int>(digits.size()) <= prec)
    digits.insert(0, static_cast<size_t>(prec + 1 - static_cast<int>(digits.size())), '0');
  std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(prec));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(prec));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}
}  // namespace

// Below one second a single unit is used, chosen by size: 1500ns is "1.5" microseconds. From there
// on it is hours, minutes and seconds: 3661.5 seconds leave 61 minutes and 1.5 seconds, printed as
// "1h1m1.5s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    if (u < 1000ULL) out = std::to_string(u) + "ns";
    else if (u < 1000000ULL) out = FractionText(u, 3) + "\xC2\xB5s";
    else out = FractionText(u, 6) + "ms";
  } else {
    uint64_t secs_ns = u % 60000000000ULL;
    uint64_t minutes = u / 60000000000ULL;
    std::string secs = FractionText(secs_ns, 9) + "s";
    if (minutes == 0) {
      out = secs;
    } else {
      uint64_t hours = minutes / 60;
      minutes %= 60;
      // Hours are left out when zero, but minutes are kept once the duration reaches a minute, so
      // two hours read "2h0m0s".
      out = (hours ? std::to_string(hours) + "h" : std::string()) + std::to_string(minutes) + "m" + secs;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace qb
