#include "quillbridge/crash.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <vector>

#include "base/files.h"
#include "i18n/i18n.h"
#include "logging/log_file.h"
#include "quillbridge/console.h"
#include "quillbridge/signal_safe_text.h"

namespace qb::quillbridge {

namespace {

// Everything the fault handlers need, prepared outside them. A published snapshot is never
// changed; a new one replaces it, and all stay alive until the catcher ends.
struct Snapshot {
  std::string data_dir;       // empty until the data directory is known
  std::string base_dir;       // the data directory or the fallback folder
  std::string logs_dir;
  std::string notice_prefix;  // the notice up to the crash file's path
  std::string notice_suffix;  // the notice after the path, with the line feed
  int64_t utc_offset_seconds = 0;
};

std::atomic<const Snapshot*> g_snapshot{nullptr};
std::atomic<pid_t> g_crash_owner{0};

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 128 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];
// The fault handler's texts live here rather than on the alternate stack.
FixedText g_crash_path;
FixedText g_crash_head;

std::string Notice(std::string_view path) {
  return i18n::T("common.tip") + ": " + i18n::T("error.crash", {{"path", std::string(path)}});
}

int64_t LocalUtcOffsetSeconds() {
  time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

void WriteSafe(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The first fault claims the crash path. A second fault in the same thread (inside the crash
// path itself) ends the process at once; one in another thread waits for the first to end it.
void ClaimCrash() {
  pid_t self = ::gettid();
  pid_t expected = 0;
  if (g_crash_owner.compare_exchange_strong(expected, self)) return;
  if (expected == self) ::_exit(kCrashExitStatus);
  for (;;) ::pause();
}

std::string_view SignalText(int sig) {
  switch (sig) {
    case SIGSEGV: return "signal SIGSEGV: segmentation violation";
    case SIGBUS: return "signal SIGBUS: bus error";
    case SIGFPE: return "signal SIGFPE: floating-point exception";
    case SIGILL: return "signal SIGILL: illegal instruction";
    case SIGABRT: return "signal SIGABRT: aborted";
    default: return "fatal signal";
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* /*context*/) {
  ClaimCrash();
  const Snapshot* s = g_snapshot.load();
  if (s == nullptr) ::_exit(kCrashExitStatus);

  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  CivilTime t = CivilFromUnixSeconds(static_cast<int64_t>(now.tv_sec) + s->utc_offset_seconds);

  (void)::mkdir(s->base_dir.c_str(), 0700);
  (void)::mkdir(s->logs_dir.c_str(), 0700);
  FixedText& path = g_crash_path;
  path.Clear();
  path.Append(s->logs_dir);
  path.Append("/crash-");
  path.AppendFileStamp(t);
  path.Append(".log");

  FixedText& head = g_crash_head;
  head.Clear();
  head.Append("time: ");
  head.AppendDateTime(t);
  head.Append("\npanic: ");
  head.Append(SignalText(sig));
  // A fault raised by the kernel names the address; a signal sent by a process does not.
  if (info != nullptr && info->si_code > 0 && sig != SIGABRT) {
    head.Append(" addr=");
    head.AppendHex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
  head.Append("\n\n");

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    WriteSafe(fd, head.view());
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    WriteSafe(fd, "\n");
    ::close(fd);
  } else {
    WriteSafe(STDERR_FILENO, "logging: 写入崩溃日志失败: open ");
    WriteSafe(STDERR_FILENO, path.view());
    WriteSafe(STDERR_FILENO, "\n");
  }
  WriteSafe(STDERR_FILENO, s->notice_prefix);
  WriteSafe(STDERR_FILENO, path.view());
  WriteSafe(STDERR_FILENO, s->notice_suffix);
  ::_exit(kCrashExitStatus);
}

[[noreturn]] void OnTerminate() {
  ClaimCrash();
  std::string fault = "terminate called without an active exception";
  if (std::current_exception()) fault = "terminate called after throwing " + CurrentExceptionText();
  const Snapshot* s = g_snapshot.load();
  std::string path = logging::WriteCrashLog(s ? s->data_dir : std::string(), fault);
  if (s != nullptr) {
    WriteSafe(STDERR_FILENO, s->notice_prefix);
    WriteSafe(STDERR_FILENO, path);
    WriteSafe(STDERR_FILENO, s->notice_suffix);
  }
  ::_exit(kCrashExitStatus);
}

std::string TypeName(const std::type_info* type) {
  if (type == nullptr) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type->name();
  std::free(demangled);
  return name;
}

}  // namespace

struct CrashCatcher::Saved {
  std::vector<std::unique_ptr<const Snapshot>> snapshots;
  std::terminate_handler terminate = nullptr;
  std::array<struct sigaction, kFatalSignals.size()> fatal{};
  struct sigaction pipe {};
  stack_t alt_stack{};
  bool alt_stack_set = false;
};

CrashCatcher::CrashCatcher() : saved_(std::make_unique<Saved>()) {
  // The first backtrace loads the unwinder, which allocates; do it here, not in a handler.
  void* warm[1];
  (void)::backtrace(warm, 1);
  Publish("");

  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = kAltStackSize;
  saved_->alt_stack_set = ::sigaltstack(&stack, &saved_->alt_stack) == 0;

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  for (size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &action, &saved_->fatal[i]);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved_->pipe);

  saved_->terminate = std::set_terminate(OnTerminate);
}

CrashCatcher::~CrashCatcher() {
  std::set_terminate(saved_->terminate);
  ::sigaction(SIGPIPE, &saved_->pipe, nullptr);
  for (size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &saved_->fatal[i], nullptr);
  if (saved_->alt_stack_set) ::sigaltstack(&saved_->alt_stack, nullptr);
  g_snapshot.store(nullptr);
}

void CrashCatcher::SetDataDir(const std::string& data_dir) { Publish(data_dir); }

void CrashCatcher::RefreshNotice() { Publish(data_dir_); }

void CrashCatcher::Publish(std::string data_dir) {
  auto s = std::make_unique<Snapshot>();
  s->data_dir = data_dir;
  s->base_dir = data_dir.empty() ? logging::CrashFallbackDir() : data_dir;
  s->logs_dir = JoinPath(s->base_dir, "logs");
  // The notice is rendered around a marker that stands for the path, which only the fault
  // knows.
  constexpr std::string_view kMarker = "\x1f";
  std::string notice = Notice(kMarker);
  size_t at = notice.find(kMarker);
  if (at == std::string::npos) {
    s->notice_prefix = notice + " ";
    s->notice_suffix = "\n";
  } else {
    s->notice_prefix = notice.substr(0, at);
    s->notice_suffix = notice.substr(at + kMarker.size()) + "\n";
  }
  s->utc_offset_seconds = LocalUtcOffsetSeconds();
  g_snapshot.store(s.get());
  saved_->snapshots.push_back(std::move(s));
  data_dir_ = std::move(data_dir);
}

int CrashCatcher::Report(std::string_view fault, std::string* crash_file) {
  std::string path = logging::WriteCrashLog(data_dir_, fault);
  PrintError(Notice(path));
  if (crash_file) *crash_file = path;
  return kCrashExitStatus;
}

std::string CurrentExceptionText() {
  std::string type = TypeName(abi::__cxa_current_exception_type());
  try {
    throw;
  } catch (const std::exception& e) {
    return type + ": " + e.what();
  } catch (...) {
    return "exception of type " + type;
  }
}

}  // namespace qb::quillbridge
