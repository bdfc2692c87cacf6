// Display texts and formats every page shares: status, mode and channel names, times,
// durations, byte sizes, percentages and extension lists. Texts are translated in the current
// language; times are local. Functions that depend on today take the current time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_text.h"

namespace qb::workbench::kit {

using TimePoint = std::chrono::system_clock::time_point;

std::string StatusText(std::string_view status);
// "running" reads "进行中"; anything else as StatusText.
std::string TaskStatusText(std::string_view status);
// "" reads "全部状态", "failed" "全部失败", anything else as TaskStatusText.
std::string HistoryStatusLabel(std::string_view status);
// "full" reads "全量同步"; anything else, "retry" and "" included, "增量同步".
std::string ModeText(std::string_view mode);
std::string ChannelText(std::string_view channel);
bool ApiServiceDown(std::string_view channel);
// A run status that is still under way: scanning, running, pausing or cancelling.
bool IsActiveRunStatus(std::string_view status);
// The text, or an em dash when it is empty.
std::string EmptyDash(std::string_view text);

// Counts in words, in the count's own form in English ("1 item", "2 items"): literature items,
// collections, and literature items chosen to sync.
std::string ItemCountText(int64_t n);
std::string CollectionCountText(int64_t n);
std::string SelectedItemsText(int64_t n);

// A stored local time "2006-01-02 15:04:05" shown relative to `now`: "今天 15:04",
// "昨天 15:04", "01-02 15:04" within the year, else "2006-01-02 15:04". Empty gives "—"; a text
// that does not parse comes back unchanged.
std::string FormatTS(std::string_view stored, TimePoint now);
// The same moment inside a sentence, after a verb such as "开始于": in Chinese as FormatTS; in
// English "today at 15:04", "yesterday at 15:04", "on 01-02 at 15:04", "on 2006-01-02 at 15:04".
std::string FormatTSPhrase(std::string_view stored, TimePoint now);
// A stored local time "2006-01-02 15:04:05" as a moment; nullopt when it does not read as one
// or lies beyond what the clock holds (about 1678 to 2262).
std::optional<TimePoint> StoredTime(std::string_view stored);
std::string FormatTSSeconds(std::string_view stored, TimePoint now);
// The time between two stored local times in seconds, minutes or hours; "—" when either does
// not parse or the end lies before the start.
std::string DurationText(std::string_view start, std::string_view end);
// A number of whole seconds in the same words: "59 秒", "1 分 1 秒", "1 小时 0 分".
std::string DurationSeconds(int64_t seconds);
// The time between two moments, rounded to whole seconds, in those words; "—" when the end lies
// before the start.
std::string ElapsedText(TimePoint start, TimePoint end);
// The local clock time "15:04:05"; the zero time reads "--:--:--".
std::string ClockText(TimePoint t);

// `done` of `total` as a whole percentage, truncated ("53%"); "—" for a total of 0 or less.
std::string Percent(int64_t done, int64_t total);
// The same for byte counts, rounded to the nearest whole number and capped at 100%.
std::string Percent64(int64_t done, int64_t total);
// done / total clamped to 0–1; 0 for a total of 0 or less.
float Fraction(int64_t done, int64_t total);
using qb::BytesText;  // byte counts, shared with the sentences of the application service

// The user's extension list split at blanks, commas and semicolons (full-width ones too),
// trimmed, lower-cased and given a leading dot; order and duplicates kept.
std::vector<std::string> SplitExt(std::string_view text);
std::string JoinExt(const std::vector<std::string>& exts);

}  // namespace qb::workbench::kit
