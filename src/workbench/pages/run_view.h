// What the run page shows of the live or last run, as pure functions of the published state:
// the stage chips, the description line, the result heading, the sentences of a run with nothing
// to sync, the tone of a log line and the windows of the lists. No drawing here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "appsvc/state.h"

namespace qb::workbench::pages {

// Colours by role; the page picks the theme's or the palette's colour for each.
enum class Tone { kText, kMuted, kWarn, kDanger, kSuccess };

// One stage chip: its label (a translation key) and the run phase it stands for.
struct RunStage {
  std::string_view label;
  std::string_view phase;
};
inline constexpr size_t kRunStageCount = 7;
const std::array<RunStage, kRunStageCount>& RunStages();

enum class StageState { kPending, kCurrent, kDone };

// A run that has ended: completed, partial-failed, failed, cancelled, paused, interrupted or
// login-expired.
bool IsFinished(std::string_view status);
// Completed with nothing in scope.
bool IsEmptyRun(const appsvc::RunState& run);
// Not an empty run, nothing uploaded or failed and something skipped, whatever the status.
bool NoNewItems(const appsvc::RunState& run);

// The run ended after its last stage: completed or partial-failed, or ended in the phase
// "done" (every item it tried failed).
bool WentThrough(const appsvc::RunState& run);

// The current stage: past the last one (7) once the run went through, else the first stage of
// the run's phase (0 for an unknown phase); a run that stopped before its end (paused,
// cancelled, failed) stands at the stage where it stopped, which is not done.
int PhaseIndex(const appsvc::RunState& run);
StageState StageAt(const appsvc::RunState& run, int index);

// The line beside the status chip: the phase's activity, the stage where a stopped run stopped,
// or that the task has ended.
std::string StageLine(const appsvc::RunState& run);

// The title of a finished status and its tone.
std::string ResultTitle(std::string_view status);
Tone ResultTone(std::string_view status);
struct Heading {
  std::string text;
  Tone tone;
  friend bool operator==(const Heading&, const Heading&) = default;
};
// The result card's title: "无需同步" for an empty run, "未新增条目" when nothing new arrived,
// else the status's title.
Heading ResultHeading(const appsvc::RunState& run);

// The progress card's one line and the result card's sentence for a run with nothing to sync.
std::string EmptyRunSummary(const appsvc::RunState& run);
std::string EmptyRunHint(const appsvc::RunState& run);

// The tone of a run-log line; its level decides before its text.
Tone LogTone(std::string_view level, std::string_view text);

// The buttons of the progress card.
enum class RunActions {
  kPauseCancel,  // an active run
  kResume,       // a stopped run the service can resume: resume, or choose the scope again
  kRescope,      // a stopped run that cannot be resumed (a retry, or nothing kept to resume)
  kBack,         // any other status
};
// "暂停" works while the run is active and not already pausing; never for a retry, which has no
// pause (the service would end it cancelled without the cancel's confirmation).
bool PauseEnabled(const appsvc::RunState& run);

// A paused, cancelled or failed run offers its resume only when the service says it is
// resumable, and never for a retry: resuming reads the whole library with the last run's scope,
// which is not what a retry of chosen items was.
RunActions RunActionsFor(const appsvc::State& st);

// The failed-and-skipped list shows the newest entries first, at most this many.
inline constexpr size_t kRunListRows = 500;
// The run log shows the last lines, at most this many.
inline constexpr size_t kRunLogLines = 150;
// The entry of the run's items that list row `row` shows, with `count` entries in all.
size_t NewestFirst(size_t count, size_t row);

// The height of a virtual list of `rows` rows, held between `min` and `max`.
float ListHeight(size_t rows, float row_height, float min, float max);

}  // namespace qb::workbench::pages
