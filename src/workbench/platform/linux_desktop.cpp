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

class LinuxDesktop final : public Desktop {
 public:
  Result<> OpenURL(const std::string& url) override {
    std::string lower = ToLowerASCII(url);
    if (!HasPrefix(lower, "http://") && !HasPrefix(lower, "https://")) {
      return Fail(Errorf("desktop: refusing to open %q: only http and https addresses are opened", url));
    }
    return StartDetached({"xdg-open", url});
  }

  Result<> RevealFile(const std::string& path) override {
    if (!IsAbsPath(path)) return Fail(Errorf("desktop: %q is not an absolute path", path));
    if (!PathExists(path)) return Fail(Errorf("desktop: %s does not exist", path));
    if (IsDirectory(path)) return StartDetached({"xdg-open", path});
    // The file manager selects the file in its folder; without one, the folder is opened.
    if (!Getenv("DBUS_SESSION_BUS_ADDRESS").empty() && !FindExecutable("dbus-send").empty()) {
      auto shown = RunToEnd({"dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                             "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileURL(path), "string:"},
                            3s);
      if (shown && shown->exit_status == 0) return {};
    }
    return StartDetached({"xdg-open", DirName(path)});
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
};

}  // namespace

std::unique_ptr<Desktop> NewLinuxDesktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace qb::workbench::platform
