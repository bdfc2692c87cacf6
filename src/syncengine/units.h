// Units of work: one per item, or one per allowed attachment file when an item has several.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/canonical.h"

namespace qb::syncengine {

struct SyncUnit {
  // The item key; for the second and later files of a split item the item key, "#" and the
  // attachment key. Mappings and task items are keyed by it, so it is stable across runs.
  std::string key;
  std::shared_ptr<const datasource::Item> item;  // the whole item, shared by its units
  // The one file this unit uploads, one of `item`'s attachments (which `item` keeps alive), or
  // none.
  const datasource::Attachment* att = nullptr;
  std::string label;                             // title shown in task items and events
  std::string display_name;                      // literature name of a split item; "" otherwise
  bool blocked_by_whitelist = false;  // the item has attachments but none is allowed
  bool force_update = false;          // the attachment file changed since it was uploaded
};

// True when the lower-cased extension of `file_name` (from the last "." after the last "/")
// equals one entry of `whitelist` exactly.
bool ExtAllowed(std::string_view file_name, const std::vector<std::string>& whitelist);

// The units of one item. With `skip_attachments` no attachment is considered. Two or more
// allowed attachments give one unit each, in attachment order: the first keyed by the item
// key, the i-th (i >= 2) by the item key, "#" and the attachment key ("att<i>" for an empty
// one), falling back to "<item>#<att>-<i>" and then to further numbered forms when a key is
// taken; labels "<title> [i/n] <file name>" and split literature names. Otherwise one unit
// keyed by the item key, with the one allowed attachment when there is exactly one.
std::vector<SyncUnit> ExpandUnits(std::shared_ptr<const datasource::Item> item,
                                  const std::vector<std::string>& whitelist, bool skip_attachments);

// ExpandUnits over every item, in order.
std::vector<SyncUnit> ExpandAll(const std::vector<std::shared_ptr<const datasource::Item>>& items,
                                const std::vector<std::string>& whitelist, bool skip_attachments);

}  // namespace qb::syncengine
