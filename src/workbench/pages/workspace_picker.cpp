// The workspace picker: a stand-in with no dialog and no cache.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::WorkspacePickerDialog(kit::Ui&, const appsvc::State&) {}
void Model::OpenWorkspacePicker() {}
void Model::ResetWorkspaceCache() {}

}  // namespace qb::workbench
