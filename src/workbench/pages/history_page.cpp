// The history page: a stand-in that draws and loads nothing.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::HistoryPage(kit::Ui&, const appsvc::State&) {}
void Model::LoadHistory() {}

}  // namespace qb::workbench
