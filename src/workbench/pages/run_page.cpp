// The run page: a stand-in that draws nothing.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::RunPage(kit::Ui&, const appsvc::State&) {}

}  // namespace qb::workbench
