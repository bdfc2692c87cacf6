// Go-style text formatting, type-safe.
//
// `Sprintf` understands the verbs %v %s %d %q %x %X %c %f %g %e %t %T and %%, with the flags
// "-+ #0", a width and a precision. A mismatch never crashes; it writes a visible marker the
// way Go does: "%!d(string=x)" for a wrong kind, "%!d(MISSING)" for a missing argument,
// "%!(EXTRA int=1)" for extra ones, "%!(NOVERB)" for a trailing "%". `%w` writes an error's
// text like %v (Errorf additionally keeps it as a cause).
//
// Translated texts are data a user can change: they are filled by this formatter, never by
// printf, so a hostile pack can at worst produce markers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qb {

class Error;

// One argument of a formatted text or a log attribute value.
class Arg {
 public:
  struct Duration {
    std::chrono::nanoseconds value;
  };
  struct Nil {};
  struct Rune {
    char32_t value;
  };

  Arg() : value_(Nil{}) {}
  Arg(std::nullptr_t) : value_(Nil{}) {}
  Arg(bool b) : value_(b) {}
  Arg(char c) : value_(Rune{static_cast<unsigned char>(c)}) {}
  Arg(char32_t c) : value_(Rune{c}) {}
  template <class I>
    requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, char> &&
             !std::is_same_v<I, bool>)
  Arg(I i) : value_(static_cast<int64_t>(i)) {}
  template <class U>
    requires(std::is_integral_v<U> && std::is_unsigned_v<U> && !std::is_same_v<U, bool> &&
             !std::is_same_v<U, char32_t> && !std::is_same_v<U, char>)
  Arg(U u) : value_(static_cast<uint64_t>(u)) {}
  Arg(double d) : value_(d) {}
  Arg(float f) : value_(static_cast<double>(f)) {}
  Arg(const char* s) : value_(std::string(s ? s : "")) {}
  Arg(std::string_view s) : value_(std::string(s)) {}
  Arg(const std::string& s) : value_(s) {}
  Arg(std::string&& s) : value_(std::move(s)) {}
  Arg(const Error& e);
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)
      : value_(Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(d)}) {}
  Arg(const std::vector<std::string>& list) : value_(list) {}
  template <class T>
  Arg(const std::optional<T>& o) : Arg(o ? Arg(*o) : Arg()) {}

  using Value = std::variant<Nil, bool, int64_t, uint64_t, double, std::string, Rune, Duration,
                             std::vector<std::string>, std::shared_ptr<const Error>>;
  const Value& value() const { return value_; }

  // The value in its default text form (what %v writes).
  std::string Text() const;
  // Go's name of the value's kind, as %T prints it ("int", "string", "float64", ...).
  std::string KindName() const;
  // The error held, or nullptr.
  const Error* AsError() const;

 private:
  Value value_;
};

std::string Sprintf(std::string_view format, std::initializer_list<Arg> args);
template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return Sprintf(format, {Arg(args)...});
}

// Go's strconv.Quote: a double-quoted text with Go escapes; invalid UTF-8 bytes become \x..
std::string Quote(std::string_view s);

// Go's time.Duration text form: "1.5s", "250ms", "2m0s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace qb
