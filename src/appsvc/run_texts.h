// The words and lines of a sync run as the user sees them: reasons of skipped and failed items,
// run-log lines, and the status a run ends with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "syncengine/listener.h"

namespace qb::appsvc {

// The user's words for a reason code or a failure text, stored or live, in the current
// language: the engine's codes ("unsyncable", "no-attachment", "already-synced" ...) and a unit
// stopped by a pause or a cancel have a sentence of their own; a failure text gives its
// TextSentence (the engine's heading, in either language, rendered again around the sentence
// of its cause); any other text is shown as it stands. The machine data an unfinished add
// leaves at the end of a reason is never shown.
std::string ReasonText(std::string_view reason);
// A task's stored message as it is shown: its TextSentence, else the message as it stands
// (without the machine data of an unfinished add); empty for none.
std::string TaskMessageText(std::string_view message);
// A stored run-log line as it is shown: a technical part that an earlier version wrote into the
// line (a reason in brackets, a retry's error, a run's error) is given as its ReasonText; the
// rest of the line stays as it was written.
std::string LogLineText(std::string_view line);

// The run-log line of a failed or counted-skipped unit: "失败：%s（%s）" or "跳过：%s（%s）" with its
// title (its key when untitled) and ReasonText of its reason.
std::string SkipText(const syncengine::ItemEvent& event);
// The run-log line of a phase change.
std::string PhaseText(std::string_view phase);
// How the library is read, for an instance id of the snapshot or the local-API channel.
std::string DescribeChannel(std::string_view instance);

// The outcome word of a run's error: "completed" for none, "paused" for a cancellation while
// pausing, "cancelled" for any other cancellation, else "failed".
std::string RunStatus(const std::optional<Error>& err, bool pausing);
// The finish line for that outcome ("同步失败：" followed by FriendlyError for a failure).
std::string FinishText(const std::optional<Error>& err, bool pausing);
// The run-log level of an outcome word: "error" for "failed" and "partial-failed", "success" for
// "completed", "warn" otherwise.
std::string LevelFor(std::string_view outcome);

}  // namespace qb::appsvc
