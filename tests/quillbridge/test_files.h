// Temporary folders and small file and process helpers for the entry's tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qb::quillbridge::testing {

// A temporary folder removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// A named pipe made at `path` whose writer, on a thread of its own, hands `content` to the
// first reader and closes, as a configuration fed through a pipe would arrive. The destructor
// lets a writer that no reader came for go on, and joins it.
class FeedingPipe {
 public:
  FeedingPipe(std::string path, std::string content);
  ~FeedingPipe();
  FeedingPipe(const FeedingPipe&) = delete;
  FeedingPipe& operator=(const FeedingPipe&) = delete;
  // False when the pipe could not be made.
  bool Made() const { return writer_.joinable(); }

 private:
  std::string path_;
  std::thread writer_;
};

// Waits up to half a minute for `done` to hold; false when it never did.
bool WaitUntil(const std::function<bool()>& done);
// Waits up to half a minute for `path` to exist.
bool WaitForFile(const std::string& path);

// The id of a process that has ended.
pid_t DeadPid();

// The file's content, or "" when it cannot be read.
std::string Slurp(const std::string& path);
// The names in `dir`, sorted; none when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace qb::quillbridge::testing
