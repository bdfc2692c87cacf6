/*
 * Opens the log file of a run, connects it to a logger, deletes surplus old logs and writes crash
 * reports. Open builds one LogFile that the logger's sink and the returned close function share,
 * so a record passes through the sink to standard output and then to the file until close is
 * called. WriteCrashLog bypasses the logger and writes a file of its own, so it works without an
 * earlier Open.
 */
#include "logging/log_file.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/timefmt.h"

namespace qb::logging {

namespace {

// The file half of the log's output. Shared by the logger and the close function; once closed,
// it never touches its old descriptor again, which may by then belong to another file.
class LogFile {
 public:
  explicit LogFile(int fd) : fd_(fd) {}
  ~LogFile() { Close(); }

  void Write(std::string_view record) {
    // Held across the whole loop, so Close cannot release the descriptor between two parts of a
    // record.
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    while (!record.empty()) {
      ssize_t n = ::write(fd_, record.data(), record.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the logger drops a failed file write
      }
      // A write may take only part of the record; the loop goes on with the rest.
      record.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Close() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    ::fsync(fd_);
    ::close(fd_);
    // Marks the file as closed for Write, for later Close calls and for the destructor.
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_;
};

void WriteStdout(std::string_view record) {
  while (!record.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, record.data(), record.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // console failures never affect the file
    }
    record.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

qb::Result<OpenedLog> Open(const std::string& data_dir, std::string_view level, int keep) {
  std::string dir = JoinPath(data_dir, "logs");
  if (auto r = MakeDirs(dir, 0700); !r) return Fail(Errorf("logging: create log directory failed: %w", r.error()));
  std::string name = "app-" + LocalFileStamp(std::chrono::system_clock::now()) + ".log";
  std::string path = JoinPath(dir, name);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Errorf("logging: open log file failed: %w", MakePathError("open", path, errno)));
  // Runs after the new file exists, so that file counts towards `keep`.
  if (keep > 0) PruneOldLogs(dir, keep, name);
  auto file = std::make_shared<LogFile>(fd);
  auto logger = std::make_shared<Logger>(ParseLevel(level), [file](std::string_view record) {
    WriteStdout(record);
    file->Write(record);
  });
  // Reached only once the file is open; a failed Open leaves the earlier default logger in place.
  SetDefault(logger);
  return OpenedLog{logger, [file] { file->Close(); }};
}

void PruneOldLogs(const std::string& dir, int keep, const std::string& newest) {
  if (keep <= 0) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  size_t entries = 0;
  std::vector<std::string> logs;
  while (auto* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    ++entries;
    if (!HasPrefix(name, "app-") || !HasSuffix(name, ".log")) continue;
    if (IsDirectory(JoinPath(dir, name))) continue;
    logs.push_back(name);
  }
  ::closedir(d);
  size_t want = static_cast<size_t>(keep);
  if (entries < want || logs.size() < want) return;
  // The names share one prefix, so sorting them as text orders them by stamp, and the files to
  // delete come first.
  std::sort(logs.begin(), logs.end());
  // The file just opened is always kept, even when the clock went back and its stamp sorts
  // before older files.
  if (!newest.empty()) {
    auto it = std::find(logs.begin(), logs.end(), newest);
    if (it != logs.end()) {
      logs.erase(it);
      logs.push_back(newest);
    }
  }
  // With 5 logs and `keep` 3, indexes 0 and 1 are removed and the last three stay.
  for (size_t i = 0; i + want < logs.size(); ++i) (void)RemoveFile(JoinPath(dir, logs[i]));
}

std::string CrashFallbackDir() { return JoinPath(TempDir(), "FolioScribe-Literature-Sync-Tool"); }

std::string CurrentStack() {
  void* frames[64];
  // Frames beyond the 64 that fit in the array are left out.
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Without symbol names each frame still gets its own line, holding "?".
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  // The strings live in the same block as the pointer array, so a single free after the loop
  // releases them all.
  std::free(symbols);
  return out;
}

std::string WriteCrashLog(const std::string& data_dir, std::string_view fault, std::string_view stack) {
  std::string base = data_dir.empty() ? CrashFallbackDir() : data_dir;
  std::string dir = JoinPath(base, "logs");
  (void)MakeDirs(dir, 0700);
  auto now = std::chrono::system_clock::now();
  std::string path = JoinPath(dir, "crash-" + LocalFileStamp(now) + ".log");
  // The fallback records the stack of the thread running this function, so a caller reporting a
  // fault from elsewhere must pass that stack in.
  std::string trace = stack.empty() ? CurrentStack() : std::string(stack);
  std::string content = Sprintf("time: %s\npanic: %v\n\n%s\n", LocalDateTime(now), fault, trace);
  if (auto r = WriteFileAtomic(path, content, 0600); !r) {
    std::string line = Sprintf("logging: 写入崩溃日志失败: %v\n", r.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return path;
}

}  // namespace qb::logging
