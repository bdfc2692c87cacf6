// A stand-in for what the history page owns, until it is drawn.
#include "workbench/frame/model.h"

namespace qb::workbench {

void Model::ResetHistoryCache() {}

}  // namespace qb::workbench
