// What the sync bar's start button does, decided from the choice, the run and the target
// folder, apart from drawing and the service so that it can be tested by tables.
#pragma once

#include <string>

#include "appsvc/state.h"

namespace qb::workbench {

struct StartInputs {
  bool has_scope = false;     // at least one item is chosen
  bool run_active = false;    // a run or retry is scanning, running, pausing or cancelling, or starting
  bool target_ready = false;  // the folder list is loaded, or the target is the root
  int mode_idx = 0;           // 0 incremental, 1 full
};

enum class StartStep {
  kDisabled,     // the button is grey and ignores clicks
  kRefuse,       // the start error says why (the target folders are not loaded)
  kConfirmFull,  // the full-sync confirmation opens
  kStart,        // an incremental run starts
};

struct StartDecision {
  StartStep step = StartStep::kDisabled;
  std::string error;  // for kRefuse
};

StartDecision DecideStart(const StartInputs& in);

// The start of a run itself (the button's incremental start, or the confirmed full sync) is
// refused while a chosen target folder is not in a loaded list: the sentence, else "".
std::string StartRefusal(bool target_loaded, int64_t target_id);

// The run's mode: "full" when forced or chosen, else "incremental".
std::string RunMode(bool full, int mode_idx);

}  // namespace qb::workbench
