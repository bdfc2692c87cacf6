// The preparation page and its sync bar: a stand-in that draws nothing and starts nothing.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::PreparePage(kit::Ui&, const appsvc::State&) {}
void Model::SyncBar(kit::Ui&, const appsvc::State&) {}
void Model::StartSync(bool) {}
void Model::StartResume() {}

}  // namespace qb::workbench
