#include "quillbridge/console.h"

#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "i18n/i18n.h"

namespace qb::quillbridge {

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void PrintError(std::string_view line) { WriteText(STDERR_FILENO, std::string(line) + "\n"); }

void PrintOut(std::string_view line) { WriteText(STDOUT_FILENO, std::string(line) + "\n"); }

void PrintLogHint(const std::string& data_dir) {
  PrintError(i18n::T("error.seeLogs", {{"path", JoinPath(data_dir, "logs")}}));
}

}  // namespace qb::quillbridge
