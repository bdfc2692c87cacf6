// Builds a Zotero library of many items with attachment files from Zotero's own schema, then
// reads it whole through a snapshot session in a process of its own (so that its peak memory is
// the reader's alone), and, as the floor to compare with, has the sqlite3 command run every
// statement the reader runs for that read, on the same file: the page query, the collections,
// and each page's details with that page's items. Reader and floor are measured in pairs, one
// after the other, several times; the medians are printed. Building and reading each run in a
// child process: a child counts the memory its parent had when it was started, so the parent
// stays small.
//
//   zotero_read_bench [--items N] [--schema 7|10] [--limit N] [--runs N] [--library DIR] [--keep]
//
// --library reads an existing data directory instead of building one.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "sqlite/sqlite.h"
#include "zotero_fixture/zotero_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fx = qb::zotero_fixture;
namespace zotero = qb::datasource::zotero;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Options {
  int items = 20000;
  fx::Schema schema = fx::Schema::kZotero7;
  int limit = 100;
  int runs = 5;
  bool keep = false;
  std::string library;    // an existing data directory to read
  std::string read_dir;   // set in the child that reads
  std::string build_dir;  // set in the child that builds
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--items" || arg == "--limit" || arg == "--schema" || arg == "--runs") {
      const char* v = next();
      auto n = v ? qb::Atoi(v) : qb::Result<int64_t>(qb::Fail(qb::Error("missing value")));
      if (!n || *n <= 0) {
        std::fprintf(stderr, "%s needs a positive number\n", arg.c_str());
        return false;
      }
      if (arg == "--items") o.items = static_cast<int>(*n);
      else if (arg == "--limit") o.limit = static_cast<int>(*n);
      else if (arg == "--runs") o.runs = static_cast<int>(*n);
      else if (*n == 7 || *n == 10) o.schema = *n == 7 ? fx::Schema::kZotero7 : fx::Schema::kZotero10;
      else {
        std::fprintf(stderr, "--schema is 7 or 10\n");
        return false;
      }
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--read" || arg == "--build" || arg == "--library") {
      const char* v = next();
      if (!v) return false;
      (arg == "--read" ? o.read_dir : arg == "--build" ? o.build_dir : o.library) = v;
    } else {
      std::fprintf(stderr,
                   "usage: zotero_read_bench [--items N] [--schema 7|10] [--limit N] [--runs N] [--library DIR] "
                   "[--keep]\n");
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

int64_t Micros(double seconds) { return static_cast<int64_t>(seconds * 1e6); }

// The child: reads the whole library the way the engine pages through it, and prints one line
// "items attachments collections pages copy_us read_us total_us peak_kib".
int ReadWhole(const Options& o) {
  auto start = Clock::now();
  auto session = zotero::OpenSnapshot(o.read_dir);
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
  if (auto r = (*session)->Close(); !r) {
    std::fprintf(stderr, "close: %s\n", r.error().Text().c_str());
    return 1;
  }
  std::printf("%zu %zu %zu %d %lld %lld %lld %lld\n", items, attachments, collections->size(), pages,
              static_cast<long long>(Micros(open_s)), static_cast<long long>(Micros(read_s)),
              static_cast<long long>(Micros(Seconds(start))), static_cast<long long>(PeakMemoryMiB() * 1024));
  return 0;
}

// Runs `argv` with stdin from `in` (or inherited) and stdout to `out` (or inherited); gives
// its exit status and resource usage.
bool Run(const std::vector<std::string>& args, const char* in, const char* out, int* status, rusage* usage) {
  std::fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  if (out) posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

bool Succeeded(bool started, int status) { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The script of every statement a whole read runs, in the reader's order, with the parameters
// it binds: the page query once, the live collections, then per page of `limit` rows its
// details. The pages' items come from the page query itself, run here beforehand.
qb::Result<std::string> ReaderStatements(const std::string& db_path, int limit) {
  auto db = qb::sqlite::Db::Open(db_path, {qb::sqlite::Access::kReadOnly});
  if (!db) return qb::Fail(db.error());
  auto library = db->QueryInt("SELECT libraryID FROM libraries WHERE type = 'user' ORDER BY libraryID LIMIT 1");
  if (!library) return qb::Fail(library.error());
  const zotero::SnapshotSchema schema{true, true};
  const std::string page_sql = zotero::ItemsPageSql(schema, false);
  auto stmt = db->Prepare(page_sql);
  if (!stmt) return qb::Fail(stmt.error());
  stmt->BindInt(1, *library).BindInt(3, -1).BindInt(4, 0);
  std::vector<int64_t> ids;
  while (true) {
    auto row = stmt->Step();
    if (!row) return qb::Fail(row.error());
    if (!*row) break;
    ids.push_back(stmt->Int(0));
  }
  const std::string library_id = std::to_string(*library);
  std::string script = ".parameter init\n.parameter set ?1 " + library_id + "\n.parameter set ?3 -1\n.parameter set ?4 0\n" +
                       page_sql + ";\n" + zotero::LiveCollectionsSql(schema) + ";\n";
  const std::string details[] = {zotero::PageFieldsSql(), zotero::PageCreatorsSql(), zotero::PageTagsSql(),
                                 zotero::PageCollectionIdsSql(), zotero::PageAttachmentsSql(schema)};
  for (size_t first = 0; first < ids.size(); first += static_cast<size_t>(limit)) {
    std::string list = "[";
    for (size_t i = first; i < std::min(ids.size(), first + static_cast<size_t>(limit)); ++i)
      list += (i == first ? "" : ",") + std::to_string(ids[i]);
    script += ".parameter set ?1 '" + list + "]'\n";
    for (const std::string& sql : details) script += sql + ";\n";
  }
  return script;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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
  if (auto r = qb::MakeDirs(root); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  std::string dir = o.library.empty() ? qb::JoinPath(root, "Zotero") : o.library;
  int status = 0;
  rusage usage {};
  if (o.library.empty()) {
    std::string schema = o.schema == fx::Schema::kZotero7 ? "7" : "10";
    std::printf("library:   %d items (every fifth with two PDFs, every tenth with a note), Zotero %s schema\n",
                o.items, std::string(fx::SchemaVersion(o.schema)).c_str());
    auto build_start = Clock::now();
    if (!Succeeded(Run({"/proc/self/exe", "--build", dir, "--items", std::to_string(o.items), "--schema", schema},
                       nullptr, nullptr, &status, &usage),
                   status)) {
      std::fprintf(stderr, "building the library failed\n");
      (void)qb::RemoveAll(root);
      return 1;
    }
    std::printf("           built in %.1f s\n", Seconds(build_start));
  }
  const std::string db_path = qb::JoinPath(dir, "zotero.sqlite");
  struct stat st {};
  ::stat(db_path.c_str(), &st);
  std::printf("file:      %s (%.1f MiB)\n", db_path.c_str(), static_cast<double>(st.st_size) / (1 << 20));

  auto statements = ReaderStatements(db_path, o.limit);
  std::string script = qb::JoinPath(root, "reader-statements.sql");
  if (!statements || !qb::WriteFileAtomic(script, *statements)) {
    std::fprintf(stderr, "writing the statements failed%s\n",
                 statements ? "" : (": " + statements.error().Text()).c_str());
    (void)qb::RemoveAll(root);
    return 1;
  }

  // Pairs: the reader, then the sqlite3 command over the same statements.
  std::string reader_out = qb::JoinPath(root, "reader.out");
  std::vector<double> copy_s, read_s, total_s, shell_s, read_ratio, total_ratio;
  std::string summary;
  double peak_mib = 0, shell_peak_mib = 0;
  int rc = 0;
  for (int run = 0; run < o.runs && rc == 0; ++run) {
    if (!Succeeded(Run({"/proc/self/exe", "--read", dir, "--limit", std::to_string(o.limit)}, nullptr,
                       reader_out.c_str(), &status, &usage),
                   status)) {
      std::fprintf(stderr, "the reading process failed\n");
      rc = 1;
      break;
    }
    auto line = qb::ReadFile(reader_out);
    std::vector<std::string> f = line ? qb::Split(std::string(qb::TrimSpace(*line)), " ") : std::vector<std::string>{};
    std::vector<int64_t> n;
    for (const auto& field : f) n.push_back(qb::Atoi(field).value_or(0));
    if (n.size() != 8) {
      std::fprintf(stderr, "the reading process said %s\n", line ? line->c_str() : "nothing");
      rc = 1;
      break;
    }
    summary = qb::Sprintf("%d items, %d attachments, %d collections in %d pages of %d", n[0], n[1], n[2], n[3], o.limit);
    copy_s.push_back(n[4] / 1e6);
    read_s.push_back(n[5] / 1e6);
    total_s.push_back(n[6] / 1e6);
    peak_mib = std::max(peak_mib, n[7] / 1024.0);

    auto shell_start = Clock::now();
    if (!Succeeded(Run({"sqlite3", "-batch", "-readonly", db_path}, script.c_str(), "/dev/null", &status, &usage),
                   status)) {
      std::fprintf(stderr, "sqlite3 failed (is the sqlite3 command installed?)\n");
      rc = 1;
      break;
    }
    shell_s.push_back(Seconds(shell_start));
    shell_peak_mib = std::max(shell_peak_mib, usage.ru_maxrss / 1024.0);
    read_ratio.push_back(read_s.back() / shell_s.back());
    total_ratio.push_back(total_s.back() / shell_s.back());
  }
  if (rc == 0) {
    std::printf("reader:    %s; medians of %d runs:\n", summary.c_str(), o.runs);
    std::printf("           copy+open %.3f s, read %.3f s, whole session %.3f s; peak memory %.1f MiB\n",
                Median(copy_s), Median(read_s), Median(total_s), peak_mib);
    std::printf("floor:     sqlite3 command running the reader's statements: %.3f s; peak memory %.1f MiB\n",
                Median(shell_s), shell_peak_mib);
    std::printf("ratio:     reading %.2fx the floor, whole session %.2fx (medians of the pairs' ratios)\n",
                Median(read_ratio), Median(total_ratio));
  }

  if (o.keep) std::printf("kept:      %s\n", root.c_str());
  else (void)qb::RemoveAll(root);
  return rc;
}
