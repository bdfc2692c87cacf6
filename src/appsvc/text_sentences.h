// Sentences for errors known only by their text: the reasons and messages that the engine and
// the service store with a task (by this version or an earlier one, in either language), and
// errors that carry no typed cause.
//
// Stored texts are technical chains ("syncengine: ...: folioscribe: business error ..."), some
// behind a translated heading of the engine ("文献入库失败: ...", "Failed to import literature:
// ...", "3 条同步失败：..."). They stay as they are in the database and the log; the sentence is
// made when they are shown, in the language of that moment, so that a task recorded in the other
// language, or by an earlier version, reads as well as a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::appsvc {

// How far the rules of TextSentence reach.
enum class Reach {
  // The causes that a sentence can name: a refused or failed cloud call, an ended session, a
  // time-out, a cancellation, a failure of the network, a refused upload pre-check, the service
  // found gone, an add whose outcome is unknown, a file that cannot be read or is not allowed,
  // the local database, the Zotero library.
  kCauses,
  // Those, and a general sentence for any other text that names one of the program's packages,
  // so that no package's prefix and no answer of a server reaches the user. For the texts the
  // engine records, whose chain the task record and the log keep.
  kEveryPackage,
};

// The sentence for `text` in the current language, or nullopt when no rule reaches it (the text
// is then shown in its own words). A heading of the engine, in either language, is rendered
// again in the current language around the sentence of what follows it; a chain gives the
// sentence of the cause that the rules recognise in it.
std::optional<std::string> TextSentence(std::string_view text, Reach reach = Reach::kEveryPackage);

// The position where the first technical part of `text` begins (a package's prefix, a heading
// of the engine in either language, a stored word of the service), or npos.
size_t TechnicalStart(std::string_view text);

}  // namespace qb::appsvc
