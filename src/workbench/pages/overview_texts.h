// What the overview page shows, without drawing: the texts and tones of its cards, computed
// from the frame's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "appsvc/state.h"

namespace qb::workbench {

// A palette token, picked by the drawing code.
enum class Tone { kText, kTextMuted, kTextFaint, kBrandText, kSuccess, kWarning, kDanger };

struct ToneText {
  std::string text;
  Tone tone = Tone::kText;
  friend bool operator==(const ToneText&, const ToneText&) = default;
};

struct ValueCaption {
  std::string value, caption;
  Tone tone = Tone::kText;
  friend bool operator==(const ValueCaption&, const ValueCaption&) = default;
};

// A count above 0 in decimal, else "—".
std::string CountOrDash(int64_t n);

// Figures of the cloud account. `loading`: a read of the account is out, so a figure not known
// yet reads as being read rather than as missing.
// The quota card: unlimited wins over known; then a read under way; a failed read shows its
// sentence as the caption.
ValueCaption QuotaSummary(const appsvc::CloudState& cloud, bool loading);
// The synced-items card's value: the local mapping count of the workspace, else "—".
ToneText SyncedItemsValue(const appsvc::CloudState& cloud, bool loading);
// The cloud card's workspace name and folder count.
std::string WorkspaceNameText(const appsvc::CloudState& cloud, bool loading);
std::string FolderCountText(const appsvc::CloudState& cloud, bool loading);
// The value of a figure being read.
std::string ReadingText();

// The last-sync card: the newest task of the workspace shown, else the run when it belongs to
// that workspace (the last run of another one is not this workspace's), else "尚无记录".
ValueCaption LastSyncCard(const appsvc::State& st, std::chrono::system_clock::time_point now);

// The caption of the local-items card: reading, the scan's failure, else channel and collections.
std::string LocalItemsHint(const appsvc::EnvState& env, bool reading, const std::string& scan_err);

// The status dot of the environment card and the running-state sentence.
ToneText EnvStatusDot(const appsvc::EnvState& env);
std::string EnvRunningText(const appsvc::EnvState& env);

// "user", "prefs" and "default" name where the data directory came from; anything else is "".
std::string DirSourceText(std::string_view source);
std::string DirMissingHint(const std::string& dir);
// The last detection time relative to today, with seconds; "—" for none.
std::string CheckedText(std::chrono::system_clock::time_point checked, std::chrono::system_clock::time_point now);

// Uploaded out of processed (uploaded + failed) items in whole percent, halves rounded up; 0
// when nothing was processed.
int RatePercent(int64_t uploaded, int64_t failed);

// The statistics card's summary line, with the tasks still running when there are any.
std::string StatsSummary(const appsvc::StatsView& stats);

// The line under the statistics on items imported whose tags and metadata are still to come.
std::string PendingPostText(int64_t items);

}  // namespace qb::workbench
