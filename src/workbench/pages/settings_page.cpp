// The settings page: a stand-in that draws and loads nothing.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::SettingsPage(kit::Ui&, const appsvc::State&) {}
void Model::LoadSettings() {}

}  // namespace qb::workbench
