/*
 * Builds errors as shared nodes that form a tree of causes. Copying an Error shares its node, and
 * that node's address is its identity, so searches by sentinel or payload type walk the tree and
 * still find a cause after several layers of wrapping.
 */
#include "base/error.h"

namespace qb {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error::Error(std::string text, std::vector<Error> causes) : node_(std::make_shared<Node>()) {
  node_->text = std::move(text);
  node_->causes = std::move(causes);
}

bool Error::Is(const Error& target) const {
  if (node_ == target.node_) return true;
  for (const auto& cause : node_->causes)
    if (cause.Is(target)) return true;
  return false;
}

const void* Error::FindPayload(std::type_index type) const {
  if (node_->payload && node_->payload_type == type) return node_->payload.get();
  for (const auto& cause : node_->causes)
    if (auto p = cause.FindPayload(type)) return p;
  return nullptr;
}

Error Error::WithCause(const Error& extra) const {
  // A new node is needed because copies share the old one; adding the cause there would change
  // them all. The result therefore has its own identity and does not match the original through
  // Is.
  Error e(node_->text, node_->causes);
  e.node_->payload = node_->payload;
  e.node_->payload_type = node_->payload_type;
  e.node_->causes.push_back(extra);
  return e;
}

Error Errorf(std::string_view format, std::initializer_list<Arg> args) {
  std::vector<Error> causes;
  // Arguments consumed by a %w verb become causes; count verbs to find them.
  const Arg* next = args.begin();
  // Walks the format in step with the arguments: in "%s: %w" the first verb uses up one argument
  // and the second offers the next as a cause.
  for (size_t i = 0; i < format.size() && next != args.end(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < format.size() && std::string_view("-+# 0123456789.").find(format[i]) != std::string_view::npos) ++i;
    if (i >= format.size()) break;
    // "%%" is literal text and uses no argument.
    if (format[i] == '%') continue;
    if (format[i] == 'w') {
      // An argument that is not an error adds no cause.
      if (auto e = next->AsError()) causes.push_back(*e);
    }
    ++next;
  }
  return Error(Sprintf(format, args), std::move(causes));
}

Error Join(std::vector<Error> errors) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) text += "\n";
    text += errors[i].Text();
  }
  return Error(std::move(text), std::move(errors));
}

}  // namespace qb
