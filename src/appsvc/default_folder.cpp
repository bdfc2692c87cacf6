/*
 * Recognizes the default folder name by comparing trimmed text with its Chinese and English forms,
 * and swaps a match for the current language's form; other text returns untrimmed.
 */
#include "appsvc/default_folder.h"

#include "base/strings.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

std::string DefaultFolderName() { return i18n::T("来自 Zotero"); }

bool IsDefaultFolderName(std::string_view name) {
  std::string_view trimmed = TrimSpace(name);
  return trimmed == i18n::Tr(i18n::kZhCN, "来自 Zotero") || trimmed == i18n::Tr(i18n::kEnUS, "来自 Zotero");
}

std::string LocalizeFolderName(std::string_view name) {
  return IsDefaultFolderName(name) ? DefaultFolderName() : std::string(name);
}

}  // namespace qb::appsvc
