// The diagnostics archive: the log files and a summary of the configuration, for support.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "appsvc/service_impl.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "http/url.h"

namespace qb::appsvc {

namespace {

// The summary's lines, each ending with a line feed. Chinese only, like the archive's readers.
std::string Summary(const config::Config& cfg, const std::string& data_dir, TimePoint now) {
  std::string out;
  auto line = [&](std::string_view label, const std::string& value) {
    out.append(label).append(value).append("\n");
  };
  out += "FolioScribe 文献同步客户端 诊断信息\n";
  line("生成时间: ", LocalRFC3339Millis(now));
  line("数据目录: ", data_dir);
  // As addresses are shown everywhere: without user information ("user:pass@"), which may hold
  // a secret.
  line("网关地址: ", http::RedactURL(cfg.Server.GatewayBaseURL));
  line("上传并发: ", std::to_string(cfg.Sync.UploadConcurrency));
  line("批大小: ", std::to_string(cfg.Sync.BatchSize));
  line("重试次数: ", std::to_string(cfg.Sync.MaxRetries));
  line("附件白名单: ", "[" + JoinStrings(cfg.Sync.AttachmentExtensions, " ") + "]");
  line("默认目录: ", cfg.Sync.DefaultFolderName);
  line("日志级别: ", cfg.Log.Level);
  out += "说明: 本文件不含令牌、密码与文献内容。\n";
  return out;
}

// The archive being written; closed (its central directory written) when it goes.
class Archive {
 public:
  static Result<Archive> Create(const std::string& path) {
    // Made owner-only before the ZIP writer takes it over; the writer keeps the file's mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(MakePathError("open", path, errno));
    const int chmod_err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    ::close(fd);
    if (chmod_err != 0) return Fail(MakePathError("chmod", path, chmod_err));
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      Error err = Errorf("appsvc: create diagnostics archive failed: %s", zip_error_strerror(&error));
      zip_error_fini(&error);
      return Fail(err);
    }
    return Archive(zip);
  }
  Archive(Archive&& other) noexcept : zip_(std::exchange(other.zip_, nullptr)) {}
  ~Archive() { (void)Close(); }

  // Adds `content` as the deflated entry `name`.
  Result<> Add(const std::string& name, const std::string& content) {
    void* copy = std::malloc(std::max<size_t>(content.size(), 1));
    if (copy == nullptr) return Fail(Errorf("appsvc: add %s to diagnostics archive failed: out of memory", name));
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(zip_, copy, content.size(), 1);
    if (source == nullptr) {
      std::free(copy);
      return Fail(ZipError("add " + name));
    }
    zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return Fail(ZipError("add " + name));
    }
    if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      return Fail(ZipError("compress " + name));
    }
    return {};
  }

  // Writes the central directory and closes the file; once.
  Result<> Close() {
    if (zip_ == nullptr) return {};
    zip_t* zip = std::exchange(zip_, nullptr);
    if (zip_close(zip) != 0) {
      Error err = Errorf("appsvc: write diagnostics archive failed: %s", zip_strerror(zip));
      zip_discard(zip);
      return Fail(err);
    }
    return {};
  }

 private:
  explicit Archive(zip_t* zip) : zip_(zip) {}
  Error ZipError(const std::string& step) const {
    return Errorf("appsvc: %s in diagnostics archive failed: %s", step, zip_strerror(zip_));
  }

  zip_t* zip_;
};

// The names of the files (not folders) directly in `dir`, in name order; none when it cannot
// be listed.
std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::string> Service::ExportDiagnostics() {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  const std::string dir = JoinPath(s.data_dir, "diagnostics");
  if (auto r = MakeDirs(dir, 0700); !r) return Fail(r.error());
  const TimePoint now = s.Now();
  const std::string path = JoinPath(dir, "diagnostics-" + LocalFileStamp(now) + ".zip");
  auto archive = Archive::Create(path);
  if (!archive) return Fail(archive.error());

  const std::string logs = JoinPath(s.data_dir, "logs");
  for (const std::string& name : FileNames(logs)) {
    auto content = ReadFile(JoinPath(logs, name));
    if (!content) return Fail(content.error());
    if (auto r = archive->Add("logs/" + name, *content); !r) return Fail(r.error());
  }
  if (auto r = archive->Add("config-summary.txt", Summary(*s.Refs().cfg, s.data_dir, now)); !r) return Fail(r.error());
  if (auto r = archive->Close(); !r) return Fail(r.error());
  return path;
}

}  // namespace qb::appsvc
