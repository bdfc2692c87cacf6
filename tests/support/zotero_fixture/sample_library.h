// A small researcher's library for the demo and end-to-end tests: nested collections, journal
// articles and books with PDF, EPUB and DOCX files, an item with two PDFs, a web page, a note,
// an item without any file, tags, Chinese titles and file names with blanks.
#pragma once

#include <string>

#include "base/error.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::zotero_fixture {

struct SampleOptions {
  Schema schema = Schema::kZotero10;
  // Extra generated journal articles with one small PDF each, spread over the collections.
  int extra_items = 0;
};

// What the sample holds, for tests that check what arrived.
struct SampleSummary {
  int collections = 0;
  int items = 0;            // top-level items, notes excluded
  int files = 0;            // attachment files of the allowed types (PDF, DOCX, EPUB)
  int web_pages = 0;        // items synced as a link to their URL
  int without_file = 0;     // items with neither an allowed file nor a URL
};

// Creates the library in `data_dir` (which must not hold a database yet).
Result<SampleSummary> BuildSampleLibrary(const std::string& data_dir, const SampleOptions& options = {});

}  // namespace qb::zotero_fixture
