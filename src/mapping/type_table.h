// The item-type table: which cloud literature type an item of the library becomes.
//
// Every function here is pure except `LoadTypeTableForSource`, which reads one optional override
// file. All of them may be called from any thread; a `TypeTable` is a plain value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "datasource/canonical.h"

namespace qb::mapping {

// Cloud literature type codes, as the service expects them in the add body.
namespace type_code {
inline constexpr int64_t kWebPage = 0;  // added as a link record when it has no file
inline constexpr int64_t kJournalArticle = 1;
inline constexpr int64_t kConferencePaper = 2;
inline constexpr int64_t kThesis = 3;
inline constexpr int64_t kBook = 4;
inline constexpr int64_t kSlides = 5;
}  // namespace type_code

// A type code and whether the table's fallback produced it.
struct TypeChoice {
  int64_t code = type_code::kJournalArticle;
  bool fallback = false;

  bool operator==(const TypeChoice&) const = default;
};

struct TypeTable {
  // The source's item-type name → type code; a negative code stands for the fallback.
  std::map<std::string, int64_t, std::less<>> types;
  int64_t fallback_type = 0;  // a fresh table, like a file without "fallback_type", falls back to 0

  // The type of `item`. When its field "source.itemType" is set, that name is looked up in
  // `types` (exact match): a code of 0 or more is used as it is; a missing name or a negative
  // code gives `fallback_type` with the fallback flag. Without that field the canonical type
  // decides ("book" 4, "thesis" 3, "journal" 1, "webpage" 0, "conference" 2); any other gives
  // the fallback.
  TypeChoice FolioType(const datasource::Item& item) const;

  bool operator==(const TypeTable&) const = default;
};

// Corrects a type by the file actually uploaded: slides (".ppt", ".pptx") become 5 and books
// (".epub") 4, both without the fallback flag; a document (".pdf", ".doc", ".docx") turns a
// slides code into 1. The extension is taken after trimming white space, from the last "."
// after the last "/", without regard to case. Every other case returns `choice` unchanged.
TypeChoice CorrectFolioType(TypeChoice choice, std::string_view attachment_file_name);

// A loaded table and, when the built-in table stood in for an override file, why.
struct LoadedTypeTable {
  TypeTable table;
  std::optional<Error> notice;  // for the log only; `table` is usable either way
};

// The item-type table for `source_id`, with `configs_dir` the data directory's "configs" folder.
//
// The override file is `configs_dir`/mapping/<source_id>.yaml with the keys "types" (name →
// integer code) and "fallback_type" (integer; 0 when left out). It is used when it decodes and
// holds at least one type entry; an entry whose value is null counts as absent.
//
// Never fails the caller: the result is always a usable table. The error beside it is a notice
// for the log that the built-in table was used instead of a file that exists but could not be
// read ("mapping: <path> read failed, fall back to built-in default: <cause>"), could not be
// decoded or had no type entries ("mapping: <path> parse failed, fall back to built-in
// default", whose cause names the key and line at fault), or that `source_id` cannot name a
// file inside that folder because it holds "/" or a NUL ("mapping: source id <id> cannot name
// an override file, fall back to built-in default"). An empty `configs_dir` or `source_id`, or
// a missing file, gives the built-in table without a notice.
//
// The built-in table of "zotero" maps journalArticle 1, conferencePaper 2, thesis 3, book and
// bookSection 4, webpage 0, and report, preprint, manuscript, document, dataset, note,
// annotation and attachment to the fallback, with fallback 1; every other source has an empty
// table with fallback 1.
LoadedTypeTable LoadTypeTableForSource(std::string_view configs_dir, std::string_view source_id);

}  // namespace qb::mapping
