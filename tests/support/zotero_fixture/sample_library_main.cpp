// zotero-sample-library <data dir> [--items N] [--zotero7]: writes the sample library into a new
// Zotero data directory and prints what it holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/strings.h"
#include "zotero_fixture/sample_library.h"

// Turns the command line into a data directory and SampleOptions, passes both to
// BuildSampleLibrary and prints the counts that come back. Exit code 2 means bad arguments and is
// returned before anything is written; 1 means the build failed, with the reason on stderr.
int main(int argc, char** argv) {
  std::string dir;
  qb::zotero_fixture::SampleOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A trailing --items without a number fails this test, matches no later branch and so ends in
    // the usage message.
    if (arg == "--items" && i + 1 < argc) {
      auto n = qb::Atoi(argv[++i]);
      if (!n || *n < 0) {
        std::fprintf(stderr, "zotero-sample-library: --items needs a number of 0 or more\n");
        return 2;
      }
      options.extra_items = static_cast<int>(*n);
    } else if (arg == "--zotero7") {
      options.schema = qb::zotero_fixture::Schema::kZotero7;
    } else if (dir.empty() && !arg.starts_with("-")) {
      // Only the first plain argument is taken; a second one finds dir filled and gets the usage
      // message.
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: zotero-sample-library <data dir> [--items N] [--zotero7]\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: zotero-sample-library <data dir> [--items N] [--zotero7]\n");
    return 2;
  }
  auto summary = qb::zotero_fixture::BuildSampleLibrary(dir, options);
  if (!summary) {
    std::fprintf(stderr, "zotero-sample-library: %s\n", summary.error().Text().c_str());
    return 1;
  }
  std::printf("Zotero library at %s: %d collections, %d items, %d files, %d web page(s), %d without file\n",
              dir.c_str(), summary->collections, summary->items, summary->files, summary->web_pages,
              summary->without_file);
  return 0;
}
