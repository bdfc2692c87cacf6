// Translations of every text the program shows, in Simplified Chinese ("zh-CN", the source
// language) and English ("en-US").
//
// A text is looked up by its key: a dotted key ("error.seeLogs") or the Chinese source text
// itself ("请先登录"). The tables come from the two packs built into the program; `Load` may lay
// override packs from the data directory over them. Lookups never fail: a key that no table
// holds comes back as it is.
//
// Placeholders are filled by the call shape:
//   T("error.seeLogs", {{"path", dir}})        named: "{path}" gets the value's text form
//   T("已连接 {0}：{1}", name, channel)          positional: "{0}", "{1}", ... in order
//   Tf("已同步 %d/%d 条", done, total)          Go verbs: the translated text is the format
// Texts are data a user can change through an override pack, so verbs are filled by the
// type-safe qb::Sprintf (a bad pack gives visible markers, never a crash), and an error can be
// built the same way with qb::Errorf(T("文献入库失败: %w"), cause).
//
// Thread safety: every function may be called from any thread. One readers-writer lock guards
// the tables and the current language; returned texts are copies.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace qb::i18n {

inline constexpr std::string_view kZhCN = "zh-CN";
inline constexpr std::string_view kEnUS = "en-US";

// The current language code, "zh-CN" or "en-US".
std::string Current();

// Named placeholder values, texts or any other value: "{name}" is replaced by the value's
// default text form (what %v prints).
using Vars = std::map<std::string, Arg, std::less<>>;

// The text of `key` in language `lang`, falling back to the zh-CN text (so any other code acts
// as zh-CN), else the key itself unrendered.
std::string Tr(std::string_view lang, std::string_view key);
std::string Tr(std::string_view lang, std::string_view key, const Vars& vars);
std::string TrPositional(std::string_view lang, std::string_view key, std::initializer_list<Arg> args);
template <class... A>
  requires(sizeof...(A) > 0)
std::string Tr(std::string_view lang, std::string_view key, const A&... args) {
  return TrPositional(lang, key, {Arg(args)...});
}

// `Tr` in the current language.
std::string T(std::string_view key);
std::string T(std::string_view key, const Vars& vars);
template <class... A>
  requires(sizeof...(A) > 0)
std::string T(std::string_view key, const A&... args) {
  return TrPositional(Current(), key, {Arg(args)...});
}

// A text with Go verbs: the translation of `key` (without placeholders filled) used as the format.
template <class... A>
std::string Tf(std::string_view key, const A&... args) {
  return Sprintf(T(key), args...);
}

// Chooses between the two translations of a text that names a count: `one` for a count of
// exactly one, `other` for any other count. Chinese writes both alike; English says "1 item" but
// "0 items" and "2 items". A singular text is a dotted key of the group "one" ("one.pendingPost")
// that follows the text it goes with in the packs:
//   ForCount(n, Tf("one.pendingPost", n), Tf("另有 %d 条已入库、待补后处理…", n))
inline std::string ForCount(int64_t n, std::string one, std::string other) { return n == 1 ? std::move(one) : std::move(other); }

// Makes "zh-CN" or "en-US" current; any other code ("auto", "") makes the detected system
// language current.
void SetLanguage(std::string_view code);

// Rebuilds the tables from the built-in packs and, when `data_dir` is not empty, the override
// packs configs/i18n/zh-CN.json and configs/i18n/en-US.json in it (a missing file is skipped;
// each entry replaces or adds one), then sets the language as SetLanguage does. On failure
// ("i18n: read language pack <path> failed: ..." or "i18n: parse language pack <path> failed:
// ...") the tables and the current language stay as they were.
Result<> Load(std::string_view data_dir, std::string_view lang);

// The language the environment asks for: the first of LC_ALL, LC_MESSAGES, LANG and LANGUAGE
// whose lower-cased value begins with "zh" (zh-CN) or "en" (en-US); zh-CN when none decides.
// `getenv` defaults to the process environment.
std::string DetectSystemLanguage(const std::function<std::string(const char*)>& getenv = nullptr);

}  // namespace qb::i18n
