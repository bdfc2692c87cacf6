// The overview page.
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/containers.h"

namespace qb::workbench {

void Model::OverviewPage(kit::Ui& ui, const appsvc::State&) {
  kit::PageHeader(ui, i18n::T("概览"), i18n::T("本地 Zotero 库与云端文献的状态，一屏看完再决定是否同步。"));
}

}  // namespace qb::workbench
