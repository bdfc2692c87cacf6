// A signed-in state with everything the shell and the overview show: an account with a
// nickname, a workspace and a quota, a library read through its database snapshot, task
// statistics and a newest task.
#pragma once

#include <memory>

#include "appsvc/state.h"

namespace qb::workbench::testing {

inline appsvc::State SampleSignedInState() {
  appsvc::State st;
  st.Phase = "ready";
  st.Username = "lin.zhiyuan@example.org";
  st.Env.Installed = true;
  st.Env.Running = true;
  st.Env.APIDetected = false;
  st.Env.Channel = "snapshot";
  st.Env.Dir = "/home/researcher/Zotero";
  st.Env.DirSource = "default";
  st.Env.Items = 1284;
  st.Env.Collections = 36;
  st.Env.CheckedAt = std::chrono::system_clock::now();
  st.Cloud.WorkspaceID = 1001;
  st.Cloud.Workspace = "个人空间";
  st.Cloud.Account = "lin.zhiyuan@example.org";
  st.Cloud.Nickname = "林知远";
  st.Cloud.QuotaKnown = true;
  st.Cloud.LiteratureUsed = 1102;
  st.Cloud.LiteratureTotal = 5000;
  st.Cloud.StorageUsed = 3LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024;
  st.Cloud.StorageTotal = 20LL * 1024 * 1024 * 1024;
  st.Cloud.Folders = 42;
  st.Cloud.SyncedItems = 1102;
  st.Cloud.PendingPostItems = 3;
  st.Stats = {.Tasks = 12, .Succeeded = 9, .Partial = 2, .Failed = 1, .Stopped = 0, .Running = 0,
              .TotalItems = 1320, .Uploaded = 1099, .Skipped = 184, .FailedItems = 7};
  auto last = std::make_shared<appsvc::TaskView>();
  last->ID = 12;
  last->Mode = "incremental";
  last->Status = "completed";
  last->StartedAt = "2026-03-14 09:05:00";
  last->EndedAt = "2026-03-14 09:07:41";
  st.Last = last;
  return st;
}

}  // namespace qb::workbench::testing
