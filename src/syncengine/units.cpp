/*
 * Turns library items into the units a run works through, giving each a key and a label. Both
 * public functions go through AppendUnits, which first collects the attachments that pass
 * ExtAllowed and then either splits the item or adds a single unit. An item therefore yields at
 * least one unit, even when it has no usable file.
 */
#include "syncengine/units.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "mapping/split_name.h"
#include "mapping/text.h"

namespace qb::syncengine {

bool ExtAllowed(std::string_view file_name, const std::vector<std::string>& whitelist) {
  std::string ext = mapping::LowerExtension(file_name);
  // A name without an extension is refused even if the whitelist holds an empty entry.
  if (ext.empty()) return false;
  return std::find(whitelist.begin(), whitelist.end(), ext) != whitelist.end();
}

namespace {

// The key of the i-th (i >= 2) unit of a split item, unique among `taken`.
std::string SplitUnitKey(const std::string& item_key, const datasource::Attachment& att, int i,
                         const std::set<std::string>& taken) {
  std::string att_key = att.key.empty() ? Sprintf("att%d", i) : att.key;
  std::string key = item_key + "#" + att_key;
  if (!taken.contains(key)) return key;
  // If three files all have the key "x" in item "A", their units are keyed "A", "A#x" and "A#x-3".
  std::string numbered = Sprintf("%s#%s-%d", item_key, att_key, i);
  // Fewer than i keys are taken, so one of the first i further forms is free.
  for (int j = 2; taken.contains(numbered) && j <= i + 1; ++j) {
    numbered = Sprintf("%s#%s-%d-%d", item_key, att_key, i, j);
  }
  return numbered;
}

// Appends the units of `item` to `units`.
void AppendUnits(std::vector<SyncUnit>& units, const std::shared_ptr<const datasource::Item>& item,
                 const std::vector<std::string>& whitelist, bool skip_attachments) {
  std::vector<const datasource::Attachment*> allowed;
  if (!skip_attachments) {
    for (const datasource::Attachment& att : item->attachments) {
      if (ExtAllowed(att.file_name, whitelist)) allowed.push_back(&att);
    }
  }
  // Set only when the whitelist removed every attachment; an item without attachments, or a run
  // that skips them, is not blocked.
  bool blocked = !skip_attachments && allowed.empty() && !item->attachments.empty();

  const int n = static_cast<int>(allowed.size());
  if (n >= 2) {
    std::set<std::string> taken;
    for (int i = 1; i <= n; ++i) {
      const datasource::Attachment& att = *allowed[i - 1];
      SyncUnit& unit = units.emplace_back();
      // The first file takes the plain item key, the same key the item has when it is not split.
      unit.key = i == 1 ? item->source_key : SplitUnitKey(item->source_key, att, i, taken);
      taken.insert(unit.key);
      unit.item = item;
      // Points into the item's own attachment vector, so the shared pointer set above must stay
      // with the unit.
      unit.att = &att;
      unit.label = Sprintf("%s [%d/%d] %s", item->title, i, n, att.file_name);
      unit.display_name = mapping::SplitLiteratureName(item->title, att.file_name, i, n);
    }
    return;
  }
  SyncUnit& unit = units.emplace_back();
  unit.key = item->source_key;
  unit.item = item;
  if (n == 1) unit.att = allowed[0];
  unit.label = item->title;
  unit.blocked_by_whitelist = blocked;
}

}  // namespace

std::vector<SyncUnit> ExpandUnits(std::shared_ptr<const datasource::Item> item,
                                  const std::vector<std::string>& whitelist, bool skip_attachments) {
  std::vector<SyncUnit> units;
  AppendUnits(units, item, whitelist, skip_attachments);
  return units;
}

std::vector<SyncUnit> ExpandAll(const std::vector<std::shared_ptr<const datasource::Item>>& items,
                                const std::vector<std::string>& whitelist, bool skip_attachments) {
  std::vector<SyncUnit> units;
  // A lower bound only, since split items add further units.
  units.reserve(items.size());
  for (const auto& item : items) AppendUnits(units, item, whitelist, skip_attachments);
  return units;
}

}  // namespace qb::syncengine
