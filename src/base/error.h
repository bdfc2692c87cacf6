// Errors are values: an immutable text with zero or more causes, cheap to copy.
//
// An Error is tested by identity (`Is`, against a sentinel made once) or by the type of a
// payload it carries (`As<T>`), anywhere in its cause tree. `Errorf` builds an error from a
// Go-style format: `%w` writes a cause's text and keeps the cause in the tree.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace qb {

class Arg;

class Error {
 public:
  // A plain error with the given text and no causes.
  explicit Error(std::string text);
  Error(std::string text, std::vector<Error> causes);

  // An error carrying a typed payload that `As<T>()` finds; `text` is what `Text()` gives.
  template <class T>
  static Error Typed(T payload, std::string text, std::vector<Error> causes = {}) {
    Error e(std::move(text), std::move(causes));
    e.node_->payload = std::make_shared<const T>(std::move(payload));
    e.node_->payload_type = typeid(T);
    return e;
  }

  const std::string& Text() const { return node_->text; }
  const std::vector<Error>& Causes() const { return node_->causes; }

  // True when this error or any error in its cause tree is `target` itself (same identity).
  bool Is(const Error& target) const;
  // The payload of type T of this error or of the first error in its cause tree
  // (depth first) that carries one; nullptr when none does.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(typeid(T)));
  }
  // Same identity (not same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // A new error with this text and causes plus `extra` as a further cause, so that
  // `Is(extra)` holds for the result too.
  Error WithCause(const Error& extra) const;

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = typeid(void);
  };
  const void* FindPayload(std::type_index type) const;
  std::shared_ptr<Node> node_;
};

// Builds an error from a Go-style format string; see format.h for the verbs.
// `%w` arguments that are errors become causes of the result.
Error Errorf(std::string_view format, std::initializer_list<Arg> args);
template <class... A>
Error Errorf(std::string_view format, const A&... args);

// Joins several errors into one whose text is their texts one per line (nothing for none).
Error Join(std::vector<Error> errors);

template <class T = void>
using Result = std::expected<T, Error>;

// `return qb::Fail(err);` from a function returning Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace qb

#include "base/format.h"

namespace qb {
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return Errorf(format, {Arg(args)...});
}
}  // namespace qb
