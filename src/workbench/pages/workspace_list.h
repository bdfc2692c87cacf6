// The workspaces of the account as the picker last loaded them, the one the server reported
// selected, the pick in the open picker and the load or switch under way. The Model loads,
// follows and switches (workspace_switch.cpp) and draws the dialog (workspace_picker.cpp).
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appsvc/state.h"
#include "workbench/kit/ui.h"

namespace qb::workbench {

struct WorkspacePicker {
  std::vector<appsvc::WorkspaceView> workspaces;  // the last list loaded, in the service's order
  int64_t selectedID = 0;  // reported selected at the last load, or switched to; 0 unknown
  int64_t pendingID = 0;   // the row picked in the open picker; 0 none
  bool open = false;
  bool loading = false;    // one load at a time
  std::string err;         // the sentence of the last failed load or switch
  int64_t switching = 0;   // the workspace a switch runs to; 0 none
  uint64_t gen = 0;        // bumped by each switch and sign-out: loads begun before are dropped
  kit::ListState list;

  const appsvc::WorkspaceView* Find(int64_t id) const;
  // A row with `id` exists and is not disbanded.
  bool Usable(int64_t id) const;
  // No switch runs and the pending row is usable.
  bool CanConfirm() const { return switching == 0 && pendingID > 0 && Usable(pendingID); }
  // The name of the selected row; else `cloud_name`; else "未知工作空间".
  std::string CurrentName(const std::string& cloud_name) const;
  // Emptied at sign-out, loads under way dropped; the open flag is left alone.
  void Reset();
};

// "个人空间" or "团队空间".
std::string WorkspaceTypeText(bool personal);

}  // namespace qb::workbench
