// A text for the user that is put into words when it is shown, in the language current at that
// moment: a notice kept this way follows a language switch. What cannot be said again in
// another language is not shown in it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "appsvc/friendly_error.h"
#include "base/error.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

// Gives the text in the current language ("" for nothing to show). It may be called from any
// thread and, like the translation calls, touches nothing but the language tables.
using Sentence = std::function<std::string()>;

// `text` as it stands, in the language current now; in another language it says nothing.
inline Sentence FixedSentence(std::string text) {
  return [lang = i18n::Current(), text = std::move(text)] { return i18n::Current() == lang ? text : std::string(); };
}

// FriendlyError of `err`, said anew in each language; nothing in a language in which it reads
// as it read when it was made (a refusal's sentence, a text from elsewhere: it cannot be said
// again there).
inline Sentence ErrorSentence(Error err) {
  std::string said = FriendlyError(err);
  return [lang = i18n::Current(), said = std::move(said), err = std::move(err)] {
    if (i18n::Current() == lang) return said;
    std::string now = FriendlyError(err);
    return now == said ? std::string() : now;
  };
}

}  // namespace qb::appsvc
