// The two panes of the preparation page: the collection tree and the item table of the focused
// tree row. Drawn only while a library view exists.
#pragma once

#include "workbench/frame/model.h"

namespace qb::workbench {

void CollectionPane(kit::Ui& ui, Model& m);
void ItemPane(kit::Ui& ui, Model& m);

}  // namespace qb::workbench
