// Texts as they are drawn, which is not always as they are stored: characters that by
// definition draw nothing (format controls, variation selectors, joiners) are left out, control
// characters such as tabs and line breaks inside a one-line text become blanks, and right-to-left
// runs are put in display order, with Arabic letters in their joined forms.
#pragma once

#include <string>
#include <string_view>

namespace qb::workbench::kit {

// The text of one line as it is drawn. Gives false, and leaves `out` alone, when `text` draws
// as it stands (nearly always: no control, invisible or right-to-left character in it).
bool VisualLine(std::string_view text, std::string* out);

// As `VisualLine`, but in logical order: where a line that is too long is cut, before the
// remainder is reordered.
bool CleanLine(std::string_view text, std::string* out);

// A paragraph before it is broken into lines: as `VisualLine`, except that line breaks stay
// ("\r\n" and "\r" become "\n") and nothing is reordered, since each line is reordered once the
// paragraph is broken. Gives false when `text` needs no change.
bool VisualParagraph(std::string_view text, std::string* out);

// The text of one line as it is drawn, always as a copy.
std::string VisualLineCopy(std::string_view text);

// Whether a line reads from right to left: its first letter of a strong direction is of a
// right-to-left script (where it is read from, when it is too long to show whole).
bool ReadsRightToLeft(std::string_view text);

}  // namespace qb::workbench::kit
