// The language the window was switched to last, written to the store on background tasks.
// Those tasks may run in any order, and the last may not have run when the window closes: each
// writes the choice that is latest when it runs, and the window's way out writes it on the UI
// thread when no task has yet.
#pragma once

#include <mutex>
#include <string>

#include "workbench/frame/app_service.h"

namespace qb::workbench {

class LanguageSave {
 public:
  // UI thread: `code` is the window's language now; a save is due.
  void Choose(std::string code);
  // Any thread: stores the latest choice unless it is stored already. A failed write leaves it
  // due for the next call.
  void Store(AppService& svc);

 private:
  std::mutex mu_;  // held through the write, so that saves never overtake one another
  std::string code_;
  bool due_ = false;
};

}  // namespace qb::workbench
