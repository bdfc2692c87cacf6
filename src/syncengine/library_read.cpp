// Reading the library in pages and keeping the items of the scope.
#include <algorithm>

#include "syncengine/runner.h"
#include "syncengine/scope.h"

namespace qb::syncengine {

Result<Engine::Runner::ReadResult> Engine::Runner::ReadAll(const Context& ctx, int64_t since, bool quiet,
                                                           bool collect_keys) {
  ReadResult out;
  // Starting from `since` keeps the version from going backwards: a read that finds no items gives
  // back `since` itself.
  out.max_version = since;
  int offset = 0;
  while (true) {
    if (auto done = ctx.Err()) return Fail(*done);
    auto page = deps_.session->Items(ctx, since, offset, deps_.batch_size);
    if (!page) return Fail(Errorf("syncengine: fetch item failed: %w", page.error()));
    for (datasource::Item& item : page->items) {
      // Taken before the type and scope tests, so the set also names items that are left out of
      // `out.items`.
      if (collect_keys) out.keys.insert(item.source_key);
      if (item.item_type == datasource::item_type::kUnsyncable) {
        if (!quiet) {
          deps_.listener->OnItemSkipped(item.source_key, reason::kUnsyncable);
          Emit(ItemEvent{item.source_key, item.title, std::string(item_status::kSkipped),
                         std::string(reason::kUnsyncable), 0, false});
        }
        continue;
      }
      if (InScope(item, deps_.collection_filter, deps_.include_items, deps_.exclude_items)) {
        out.items.push_back(std::make_shared<const datasource::Item>(std::move(item)));
      } else if (!quiet) {
        Emit(ItemEvent{item.source_key, item.title, std::string(item_status::kSkipped),
                       std::string(reason::kOutsideScope), 0, false});
      }
    }
    // The offset moves by `fetched` when it is set, even if the page carries fewer items: 100
    // fetched with 97 items moves it by 100. A step of 0 ends the loop even when `has_more` is
    // set, since the same offset would be asked for again without end.
    int step = page->fetched != 0 ? page->fetched : static_cast<int>(page->items.size());
    out.max_version = std::max(out.max_version, page->next_version);
    if (!page->has_more || step == 0) break;
    offset += step;
  }
  return out;
}

}  // namespace qb::syncengine
