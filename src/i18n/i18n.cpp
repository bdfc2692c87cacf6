/*
 * Serves translated texts from one process-wide pair of tables plus a current language code. The
 * Tr and T calls go through Find, which copies a text out under the shared lock, and any
 * placeholders are filled in afterwards with no lock held. Load and SetLanguage prepare their new
 * values first and take the exclusive lock just to store them. Lookups work before any Load,
 * because the state starts from the built-in packs and the detected language.
 */
#include "i18n/i18n.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/files.h"
#include "base/strings.h"
#include "i18n/pack.h"
#include "i18n/render.h"

namespace qb::i18n {
namespace {

constexpr std::array<std::string_view, 2> kLanguages = {kZhCN, kEnUS};

// One table per language, in the order of kLanguages.
using Tables = std::array<Table, 2>;

// Built once, on the first call; the state and each Load copy it, so overrides never alter the
// built-in texts.
const Tables& BuiltinTables() {
  static const Tables tables = {EmbeddedBundle(kZhCN, BuiltinPack(kZhCN)),
                                EmbeddedBundle(kEnUS, BuiltinPack(kEnUS))};
  return tables;
}

std::string ResolveLanguage(std::string_view code) {
  if (code == kZhCN || code == kEnUS) return std::string(code);
  return DetectSystemLanguage();
}

struct State {
  std::shared_mutex mu;
  Tables tables = BuiltinTables();
  std::string current = DetectSystemLanguage();
};

State& GlobalState() {
  static State state;
  return state;
}

// Finds the text of `key` in `lang`, else in zh-CN; nullptr when neither holds it.
// The caller holds the read lock.
const std::string* Lookup(const Tables& tables, std::string_view lang, std::string_view key) {
  // The indexes follow kLanguages: 1 is en-US, and any other code lands on 0, zh-CN.
  size_t index = lang == kEnUS ? 1 : 0;
  if (auto it = tables[index].find(key); it != tables[index].end()) return &it->second;
  if (index != 0) {
    if (auto it = tables[0].find(key); it != tables[0].end()) return &it->second;
  }
  return nullptr;
}

// Copies the text of `key` (or the key itself, flagged as not found) under the read lock.
std::pair<std::string, bool> Find(std::string_view lang, std::string_view key) {
  State& state = GlobalState();
  std::shared_lock lock(state.mu);
  const std::string* text = Lookup(state.tables, lang, key);
  if (!text) return {std::string(key), false};
  // The text must be copied before the lock is released: Load replaces the tables, which would
  // leave the pointer dangling.
  return {*text, true};
}

}  // namespace

std::string Tr(std::string_view lang, std::string_view key) { return Find(lang, key).first; }

std::string Tr(std::string_view lang, std::string_view key, const Vars& vars) {
  auto [text, found] = Find(lang, key);
  if (!found) return text;
  return RenderNamed(text, vars);
}

std::string TrPositional(std::string_view lang, std::string_view key, std::initializer_list<Arg> args) {
  auto [text, found] = Find(lang, key);
  if (!found) return text;
  return RenderPositional(text, std::span<const Arg>(args.begin(), args.size()));
}

// Current() releases its lock before Tr takes it again, so the shared lock is never held twice by
// one thread; a language switch in between still yields the text of the earlier language.
std::string T(std::string_view key) { return Tr(Current(), key); }

std::string T(std::string_view key, const Vars& vars) { return Tr(Current(), key, vars); }

std::string Current() {
  State& state = GlobalState();
  std::shared_lock lock(state.mu);
  return state.current;
}

void SetLanguage(std::string_view code) {
  std::string resolved = ResolveLanguage(code);
  State& state = GlobalState();
  std::unique_lock lock(state.mu);
  state.current = std::move(resolved);
}

Result<> Load(std::string_view data_dir, std::string_view lang) {
  // Starting from the built-ins drops the overrides of an earlier Load.
  Tables tables = BuiltinTables();
  if (!data_dir.empty()) {
    for (size_t i = 0; i < kLanguages.size(); ++i) {
      std::string path = JoinPath(data_dir, "configs", "i18n", std::string(kLanguages[i]) + ".json");
      auto bytes = ReadRegularFile(path);
      if (!bytes) {
        if (bytes.error().Is(ErrNotExist())) continue;
        return Fail(Errorf("i18n: read language pack %s failed: %w", path, bytes.error()));
      }
      auto overrides = ParsePack(*bytes);
      if (!overrides) return Fail(Errorf("i18n: parse language pack %s failed: %w", path, overrides.error()));
      for (auto& [key, text] : *overrides) tables[i].insert_or_assign(key, std::move(text));
    }
  }
  std::string resolved = ResolveLanguage(lang);
  State& state = GlobalState();
  // Everything that can return an error is done by now, and one lock covers both stores, so no
  // reader meets new tables with the old language.
  std::unique_lock lock(state.mu);
  state.tables = std::move(tables);
  state.current = std::move(resolved);
  return {};
}

std::string DetectSystemLanguage(const std::function<std::string(const char*)>& getenv) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    // With LC_ALL "C" and LANG "en_GB.UTF-8", "c" matches neither prefix, so the loop goes on to
    // "en_gb.utf-8" and gives en-US.
    std::string value = ToLowerASCII(getenv ? getenv(name) : Getenv(name));
    if (value.starts_with("zh")) return std::string(kZhCN);
    if (value.starts_with("en")) return std::string(kEnUS);
  }
  return std::string(kZhCN);
}

}  // namespace qb::i18n
