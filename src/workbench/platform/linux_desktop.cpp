#include <cctype>
#include <chrono>

#include "base/files.h"
#include "base/strings.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/spawn.h"

namespace qb::workbench::platform {
namespace {

using namespace std::chrono_literals;

// A file: URL of an absolute path, with every byte outside the unreserved set escaped.
std::string FileURL(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Why xdg-open did not open what it was given, in a few words, from its exit status.
Error OpenerFailure(const char* what, const Watched& ended) {
  if (ended.exit_status < 0) return Errorf("desktop: could not open %s: xdg-open was ended by signal %d", what, ended.signal);
  switch (ended.exit_status) {
    case 1: return Errorf("desktop: could not open %s: xdg-open refused the request (exit status 1)", what);
    case 2: return Errorf("desktop: could not open %s: xdg-open did not find it (exit status 2)", what);
    case 3: return Errorf("desktop: could not open %s: no application to open it was found (xdg-open exit status 3)", what);
    case 4: return Errorf("desktop: could not open %s: the application that opens it failed (xdg-open exit status 4)", what);
    default: return Errorf("desktop: could not open %s: xdg-open failed (exit status %d)", what, ended.exit_status);
  }
}

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(std::chrono::milliseconds opener_wait) : opener_wait_(opener_wait) {}

  Result<> OpenURL(const std::string& url) override {
    std::string lower = ToLowerASCII(url);
    if (!HasPrefix(lower, "http://") && !HasPrefix(lower, "https://")) {
      return Fail(Errorf("desktop: refusing to open %q: only http and https addresses are opened", url));
    }
    return Open(url, "the address");
  }

  Result<> RevealFile(const std::string& path) override {
    if (!IsAbsPath(path)) return Fail(Errorf("desktop: %q is not an absolute path", path));
    if (!PathExists(path)) return Fail(Errorf("desktop: %s does not exist", path));
    if (IsDirectory(path)) return Open(path, "the folder");
    // The file manager selects the file in its folder; without one, the folder is opened.
    if (!Getenv("DBUS_SESSION_BUS_ADDRESS").empty() && !FindExecutable("dbus-send").empty()) {
      auto shown = RunToEnd({"dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                             "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileURL(path), "string:"},
                            3s);
      if (shown && shown->exit_status == 0) return {};
    }
    return Open(DirName(path), "the folder");
  }

  Result<> StartProgram(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartDetached(argv);
  }

  bool PrefersDark() override {
    if (HasSuffix(ToLowerASCII(Getenv("GTK_THEME")), ":dark")) return true;
    if (FindExecutable("gsettings").empty()) return false;
    auto got = RunToEnd({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}, 1s);
    return got && got->exit_status == 0 && got->output.find("prefer-dark") != std::string::npos;
  }

 private:
  // Hands `target` to xdg-open and waits for its verdict: it ends at once, with status 0 once
  // the file manager or browser has it; an opener still running after `opener_wait_` runs the
  // viewer itself and has opened it.
  Result<> Open(const std::string& target, const char* what) {
    auto watched = StartAndWatch({"xdg-open", target}, opener_wait_);
    if (!watched) return Fail(watched.error());
    if (watched->running || watched->exit_status == 0) return {};
    return Fail(OpenerFailure(what, *watched));
  }

  std::chrono::milliseconds opener_wait_;
};

}  // namespace

std::unique_ptr<Desktop> NewLinuxDesktop(std::chrono::milliseconds opener_wait) {
  return std::make_unique<LinuxDesktop>(opener_wait);
}

}  // namespace qb::workbench::platform
