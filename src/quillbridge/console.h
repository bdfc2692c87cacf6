// Lines for the person at the console: failures on standard error, progress on standard
// output. Written straight to the descriptor, unbuffered, so they keep their order with the
// log records that the logger also writes to standard output.
#pragma once

#include <string>
#include <string_view>

namespace qb::quillbridge {

// `text` as a terminal can safely show it: each byte that is not part of valid UTF-8, and each
// byte of a control character (line ends and tabs included), of the line or paragraph
// separator, or of an invisible format character (Unicode category Cf: direction marks,
// embeddings, overrides and isolates, which would reorder what the line shows; zero-width
// spaces, the byte order mark, the soft hyphen, tag characters), written as "\xNN", so that
// bytes read from a file, the environment, a library or a server never reach the terminal raw.
// The zero-width non-joiner and joiner stay, being part of real words and emoji. Other text is
// unchanged.
std::string TerminalText(std::string_view text);

// Writes `text` whole to `fd`; a failed console write is dropped.
void WriteText(int fd, std::string_view text);
// `line` (as TerminalText shows it) and a line feed on standard error / standard output.
void PrintError(std::string_view line);
void PrintOut(std::string_view line);

// Names the logs folder of `data_dir` on standard error, so that the user knows where the
// details of a failure are.
void PrintLogHint(const std::string& data_dir);

}  // namespace qb::quillbridge
