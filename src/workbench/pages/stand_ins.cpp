// Stand-ins for what the history and settings pages own, until it is drawn.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::ResetHistoryCache() {}
void Model::LoadHistory() {}
void Model::LoadSettings() {}

}  // namespace qb::workbench
