// Finds the translation keys that C++ sources pass as literals to T, Tr, Tf and L.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::i18n::check {

struct KeyUse {
  std::string function;  // "T", "Tr", "Tf" or "L"
  std::string key;       // the literal's value (adjacent literals joined, escapes decoded)
  int line = 0;
};

// Calls whose key argument (the first; the second for Tr) is a string literal alone. Comments,
// member calls (x.T(...)) and calls whose key is an expression are passed over.
std::vector<KeyUse> ScanKeys(std::string_view source);

}  // namespace qb::i18n::check
