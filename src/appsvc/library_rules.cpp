/*
 * Derives what a library row shows and whether its item can be synced, from the source's raw
 * fields. The functions keep no changing state and do not call one another, but AttachmentExt and
 * ItemSyncable share FileExt, so both write extensions the same way.
 */
#include "appsvc/library_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "i18n/i18n.h"
#include "mapping/text.h"
#include "mapping/type_table.h"
#include "syncengine/units.h"

namespace qb::appsvc {

using i18n::T;

namespace {

// A year from 1600 to 2199 that touches no other digit.
const RE2& YearPattern() {
  // RE2 has no lookaround, so the neighbouring characters are matched as well and only the group
  // is taken: "May 2021" gives 2021, "12021" nothing.
  static const RE2 pattern("(?:^|[^0-9])(1[6-9][0-9]{2}|2[01][0-9]{2})(?:[^0-9]|$)");
  return pattern;
}

bool AllASCIIDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The extension of a file name without its dot, lower case; "" when it has none.
std::string FileExt(std::string_view file_name) {
  std::string ext = mapping::LowerExtension(file_name);
  return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

std::string CreatorLine(const std::vector<datasource::Creator>& creators) {
  std::vector<std::string> names;
  for (const datasource::Creator& c : creators) {
    // A creator without a type counts as an author; other roles and empty names are left out
    // before the names are counted.
    if ((c.creator_type.empty() || c.creator_type == "author") && !c.name.empty()) names.push_back(c.name);
  }
  if (names.empty()) return "";
  if (names.size() == 1) return names[0];
  if (names.size() == 2) return names[0] + T("、") + names[1];
  return names[0] + T(" 等");
}

std::string YearOf(std::string_view date) {
  std::string_view text = TrimSpace(date);
  // For compact dates such as "20210315", which YearPattern refuses because a digit follows the
  // year. A bare "2021" is left to the pattern.
  if (text.size() > 5 && AllASCIIDigits(text) && (text[0] == '1' || text[0] == '2') &&
      RE2::FullMatch(text.substr(0, 4), "(1[6-9][0-9]{2}|2[01][0-9]{2})")) {
    return std::string(text.substr(0, 4));
  }
  std::string year;
  if (RE2::PartialMatch(text, YearPattern(), &year)) return year;
  return "";
}

std::string AttachmentExt(const datasource::Attachment& att) {
  if (std::string ext = FileExt(att.file_name); !ext.empty()) return ext;
  static const std::map<std::string, std::string, std::less<>> kByType = {
      {"application/pdf", "pdf"},
      {"application/msword", "docx"},
      {"application/epub+zip", "epub"},
      {"application/vnd.ms-excel", "xlsx"},
      {"application/vnd.ms-powerpoint", "pptx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
  };
  // Matched exactly, and only when the file name has no extension; an unlisted type gives "".
  auto it = kByType.find(att.content_type);
  return it == kByType.end() ? "" : it->second;
}

Syncability ItemSyncable(int64_t type_code, const std::vector<datasource::Attachment>& attachments,
                         std::string_view url, const std::vector<std::string>& whitelist) {
  std::string first_ext;
  for (const datasource::Attachment& att : attachments) {
    // One allowed attachment is enough for any item type, web pages included.
    if (syncengine::ExtAllowed(att.file_name, whitelist)) return Syncability{true, "", ""};
    // Remembers the first extension found, which need not belong to the first attachment, to name
    // it in the reason.
    if (first_ext.empty()) first_ext = FileExt(att.file_name);
  }
  if (type_code != mapping::type_code::kWebPage) {
    if (!first_ext.empty()) return Syncability{false, "attachment-type", first_ext};
    return Syncability{false, "no-attachment", ""};
  }
  // A web page without an allowed attachment depends on its address alone; a refused extension is
  // not mentioned.
  if (!TrimSpace(url).empty()) return Syncability{true, "", ""};
  return Syncability{false, "web-url-missing", ""};
}

std::string FolioTypeText(int64_t code, bool fallback) {
  std::string name;
  switch (code) {
    case 0: name = T("网页"); break;
    case 1: name = T("期刊文章"); break;
    case 2: name = T("会议论文"); break;
    case 3: name = T("学位论文"); break;
    case 4: name = T("图书"); break;
    case 5: name = T("PPT"); break;
    // An unknown code stays visible: 9 is shown as type 9.
    default: name = T("类型 {0}", code); break;
  }
  return fallback ? T("其他（按{0}入库）", name) : name;
}

}  // namespace qb::appsvc
