// Library views as a scan gives them, for the preparation page's tests, screenshots and
// benchmark: a small builder, a Chinese researcher's library and a large generated one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appsvc/state.h"

namespace qb::workbench::testing {

class ViewBuilder {
 public:
  ViewBuilder& Collection(std::string key, std::string name, std::string parent = "");
  // A syncable PDF item filed directly in `collections`.
  ViewBuilder& Item(std::string key, std::string title, std::vector<std::string> collections = {});
  // An item without an attachment that can be synced.
  ViewBuilder& Unsyncable(std::string key, std::string title, std::vector<std::string> collections = {},
                          std::string reason = "no-attachment", std::string ext = "");
  // Changes the last item added.
  ViewBuilder& Creators(std::string creators);
  ViewBuilder& Year(std::string year);
  ViewBuilder& Type(int64_t code, bool fallback = false);
  ViewBuilder& Exts(std::vector<std::string> exts);
  // The view, with every collection's count of items filed directly in it.
  std::shared_ptr<const appsvc::LibraryView> Build(std::string channel = "api") const;

 private:
  appsvc::LibraryView view_;
};

// A Chinese researcher's library: nested collections with Chinese and English names, items in
// Chinese, English and German, a web page, items that cannot be synced.
std::shared_ptr<const appsvc::LibraryView> ResearcherLibrary();

// A library in the scripts researchers' libraries hold: emoji, CJK Extension B, polytonic
// Greek, Hebrew, Arabic, combining marks, and a title with a tab and a line break in it.
std::shared_ptr<const appsvc::LibraryView> LibraryInEveryScript();

// `items` generated items over `collections` collections nested up to five levels; every
// twentieth item cannot be synced and every fifteenth is unfiled.
std::shared_ptr<const appsvc::LibraryView> LargeLibrary(int items, int collections);

}  // namespace qb::workbench::testing
