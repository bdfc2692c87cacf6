// The target folder picker: a stand-in with no dialog and no cache.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::TargetPickerDialog(kit::Ui&, const appsvc::State&) {}
void Model::ResetTargetCache() {}

}  // namespace qb::workbench
