// The name of the library's default cloud folder in the interface language.
//
// The stored setting may hold the default name of either language; such a name follows the
// current language, while a name the user chose stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace qb::appsvc {

// The default folder name in the current language.
std::string DefaultFolderName();
// True when the trimmed text is the default folder name in Chinese or in English.
bool IsDefaultFolderName(std::string_view name);
// DefaultFolderName() for a default name of either language, else the text unchanged.
std::string LocalizeFolderName(std::string_view name);

}  // namespace qb::appsvc
