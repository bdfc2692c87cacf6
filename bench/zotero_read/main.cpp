// Builds a Zotero library of many items with attachment files from Zotero's own schema, then
// reads it whole through a snapshot session in a process of its own (so that its peak memory is
// the reader's alone), and runs the reader's main query with the sqlite3 command on the same
// file as the floor to compare with. Building and reading each run in a child process: a child
// counts the memory its parent had when it was started, so the parent stays small.
//
//   zotero_read_bench [--items N] [--schema 7|10] [--limit N] [--keep]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "datasource/zotero/snapshot.h"
#include "datasource/zotero/snapshot_sql.h"
#include "zotero_fixture/zotero_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fx = qb::zotero_fixture;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Options {
  int items = 20000;
  fx::Schema schema = fx::Schema::kZotero7;
  int limit = 100;
  bool keep = false;
  std::string read_dir;   // set in the child that reads
  std::string build_dir;  // set in the child that builds
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--items" || arg == "--limit" || arg == "--schema") {
      const char* v = next();
      auto n = v ? qb::Atoi(v) : qb::Result<int64_t>(qb::Fail(qb::Error("missing value")));
      if (!n || *n <= 0) {
        std::fprintf(stderr, "%s needs a positive number\n", arg.c_str());
        return false;
      }
      if (arg == "--items") o.items = static_cast<int>(*n);
      else if (arg == "--limit") o.limit = static_cast<int>(*n);
      else if (*n == 7 || *n == 10) o.schema = *n == 7 ? fx::Schema::kZotero7 : fx::Schema::kZotero10;
      else {
        std::fprintf(stderr, "--schema is 7 or 10\n");
        return false;
      }
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--read" || arg == "--build") {
      const char* v = next();
      if (!v) return false;
      (arg == "--read" ? o.read_dir : o.build_dir) = v;
    } else {
      std::fprintf(stderr, "usage: zotero_read_bench [--items N] [--schema 7|10] [--limit N] [--keep]\n");
      return false;
    }
  }
  return true;
}

qb::Result<> Build(const std::string& dir, const Options& o) {
  auto lib = fx::Library::Create(dir, o.schema);
  if (!lib) return qb::Fail(lib.error());
  fx::Library& l = **lib;
  if (auto r = l.Begin(); !r) return r;
  std::vector<std::string> collections;
  for (int c = 0; c < 50; ++c) {
    fx::CollectionSpec desc{.name = "Collection " + std::to_string(c)};
    if (c >= 10) desc.parent = collections[static_cast<size_t>(c % 10)];
    auto key = l.AddCollection(desc);
    if (!key) return qb::Fail(key.error());
    collections.push_back(*key);
  }
  static const char* kTypes[] = {"journalArticle", "book", "conferencePaper", "thesis", "webpage", "report"};
  // Items first, then their files and notes: Zotero's trigger on collection membership scans
  // every child attachment and note, so filing items before they have children keeps the build
  // linear. The database ends up the same.
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(o.items));
  for (int i = 0; i < o.items; ++i) {
    std::string type = kTypes[i % 6];
    fx::ItemSpec item{.type = type,
                      .fields = {{"title", "Item " + std::to_string(i) + " 标题"},
                                 {"abstractNote", "Abstract of item " + std::to_string(i)},
                                 {"date", fx::MultipartDate("2019-06-00", "June 2019")},
                                 {"url", "https://example.org/" + std::to_string(i)}},
                      .creators = {fx::Person("Author" + std::to_string(i % 997), "First"), fx::OneField("Team " + std::to_string(i % 13))},
                      .tags = {"tag" + std::to_string(i % 40), "topic" + std::to_string(i % 7)},
                      .collections = {collections[static_cast<size_t>(i % 50)]},
                      .version = i + 1};
    auto key = l.AddItem(item);
    if (!key) return qb::Fail(key.error());
    keys.push_back(*key);
  }
  std::string pdf(2048, 'p');
  for (int i = 0; i < o.items; ++i) {
    const std::string& key = keys[static_cast<size_t>(i)];
    int files = i % 5 == 0 ? 2 : 1;
    for (int f = 0; f < files; ++f) {
      auto a = l.AddAttachment({.parent = key, .file_name = "paper " + std::to_string(f) + ".pdf", .content = pdf,
                                .version = i + 1});
      if (!a) return qb::Fail(a.error());
    }
    if (i % 10 == 0)
      if (auto n = l.AddNote(key, "<p>note</p>"); !n) return qb::Fail(n.error());
  }
  if (auto r = l.Commit(); !r) return r;
  return l.Close();
}

// The peak resident memory of this process since it started its program.
double PeakMemoryMiB() {
  auto status = qb::ReadFile("/proc/self/status");
  if (!status) return 0;
  for (const auto& line : qb::Split(*status, "\n")) {
    if (!qb::HasPrefix(line, "VmHWM:")) continue;
    std::string_view v = qb::TrimSpace(std::string_view(line).substr(6));
    if (qb::HasSuffix(v, "kB")) v = qb::TrimSpace(v.substr(0, v.size() - 2));
    auto kib = qb::Atoi(v);
    return kib ? static_cast<double>(*kib) / 1024.0 : 0;
  }
  return 0;
}

// The child: reads the whole library the way the engine pages through it.
int ReadWhole(const Options& o) {
  auto start = Clock::now();
  auto session = qb::datasource::zotero::OpenSnapshot(o.read_dir);
  if (!session) {
    std::fprintf(stderr, "open: %s\n", session.error().Text().c_str());
    return 1;
  }
  double open_s = Seconds(start);
  auto read_start = Clock::now();
  auto ctx = qb::Context::Background();
  auto collections = (*session)->Collections(ctx);
  if (!collections) {
    std::fprintf(stderr, "collections: %s\n", collections.error().Text().c_str());
    return 1;
  }
  size_t items = 0, attachments = 0;
  int pages = 0, offset = 0;
  while (true) {
    auto page = (*session)->Items(ctx, 0, offset, o.limit);
    if (!page) {
      std::fprintf(stderr, "items: %s\n", page.error().Text().c_str());
      return 1;
    }
    ++pages;
    items += page->items.size();
    for (const auto& item : page->items) attachments += item.attachments.size();
    offset += page->fetched;
    if (!page->has_more || page->fetched == 0) break;
  }
  double read_s = Seconds(read_start);
  auto close_start = Clock::now();
  if (auto r = (*session)->Close(); !r) {
    std::fprintf(stderr, "close: %s\n", r.error().Text().c_str());
    return 1;
  }
  double close_s = Seconds(close_start);
  double total = Seconds(start);
  std::printf("reader:    %zu items, %zu attachments, %zu collections in %d pages of %d\n", items, attachments,
              collections->size(), pages, o.limit);
  std::printf("           copy+open %.3f s, read %.3f s, close %.3f s, total %.3f s\n", open_s, read_s, close_s, total);
  std::printf("           %.0f items/s (whole session), %.0f items/s (reading alone)\n", items / total, items / read_s);
  std::printf("           peak memory of the reading process: %.1f MiB\n", PeakMemoryMiB());
  return 0;
}

// Runs `argv` with stdin from `in` (or inherited) and stdout to `out` (or inherited); gives
// its exit status and resource usage.
bool Run(const std::vector<std::string>& args, const char* in, const char* out, int* status, rusage* usage) {
  std::fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  if (out) posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
    return false;
  }
  if (wait4(pid, status, 0, usage) < 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  if (!o.read_dir.empty()) return ReadWhole(o);
  if (!o.build_dir.empty()) {
    if (auto r = Build(o.build_dir, o); !r) {
      std::fprintf(stderr, "build: %s\n", r.error().Text().c_str());
      return 1;
    }
    return 0;
  }

  std::string root = qb::JoinPath(qb::TempDir(), "qb-zotero-bench-" + qb::HexEncode(qb::RandomBytes(4)));
  std::string dir = qb::JoinPath(root, "Zotero");
  std::string schema = o.schema == fx::Schema::kZotero7 ? "7" : "10";
  std::string items = std::to_string(o.items);
  std::string limit = std::to_string(o.limit);
  std::printf("library:   %d items (every fifth with two PDFs, every tenth with a note), Zotero %s schema\n", o.items,
              std::string(fx::SchemaVersion(o.schema)).c_str());
  int status = 0;
  rusage usage {};
  auto build_start = Clock::now();
  if (!Run({"/proc/self/exe", "--build", dir, "--items", items, "--schema", schema}, nullptr, nullptr, &status, &usage) ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "building the library failed\n");
    (void)qb::RemoveAll(root);
    return 1;
  }
  struct stat st {};
  ::stat(qb::JoinPath(dir, "zotero.sqlite").c_str(), &st);
  std::printf("           built in %.1f s at %s (zotero.sqlite %.1f MiB)\n", Seconds(build_start), dir.c_str(),
              static_cast<double>(st.st_size) / (1 << 20));

  int rc = 0;
  if (!Run({"/proc/self/exe", "--read", dir, "--limit", limit}, nullptr, nullptr, &status, &usage) ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the reading process failed\n");
    rc = 1;
  }

  // The floor: the reader's main query over the whole library, once, by the sqlite3 command.
  std::string script = qb::JoinPath(root, "main-query.sql");
  std::string sql = ".parameter set ?1 1\n.parameter set ?3 -1\n.parameter set ?4 0\n" +
                    qb::datasource::zotero::ItemsPageSql({true, true}, false) + ";\n";
  if (auto r = qb::WriteFileAtomic(script, sql); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    rc = 1;
  } else {
    auto cli_start = Clock::now();
    if (!Run({"sqlite3", "-batch", "-readonly", qb::JoinPath(dir, "zotero.sqlite")}, script.c_str(), "/dev/null",
             &status, &usage) ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "sqlite3 failed (is the sqlite3 command installed?)\n");
      rc = 1;
    } else {
      double cli = Seconds(cli_start);
      std::printf("floor:     sqlite3 command, main query over all %d items: %.3f s (%.0f rows/s), peak memory %.1f MiB\n",
                  o.items, cli, o.items / cli, usage.ru_maxrss / 1024.0);
    }
  }

  if (o.keep) std::printf("kept:      %s\n", root.c_str());
  else (void)qb::RemoveAll(root);
  return rc;
}
