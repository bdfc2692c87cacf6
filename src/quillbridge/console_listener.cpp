#include "quillbridge/console_listener.h"

#include <string>

#include "appsvc/run_texts.h"
#include "i18n/i18n.h"
#include "logging/logger.h"
#include "syncengine/add_trace.h"
#include "quillbridge/console.h"

namespace qb::quillbridge {

namespace {

void Detail(const std::string& text) { PrintOut("  " + text); }

// The reason codes of units set aside without a failure; any other reason is a failure message.
bool IsSkipReason(std::string_view reason) {
  namespace r = syncengine::reason;
  for (std::string_view code :
       {r::kUnsyncable, r::kOutsideScope, r::kAlreadySynced, r::kNotInWhitelist, r::kNoAttachment}) {
    if (reason == code) return true;
  }
  return false;
}

}  // namespace

void ConsoleListener::OnPhase(std::string_view name) {
  if (name == syncengine::phase::kUpload) uploads_began_ = true;
  PrintOut("[" + std::string(name) + "] ...");
}

void ConsoleListener::OnProgress(int64_t done, int64_t total) {
  Detail(i18n::T("cli.progress", {{"done", done}, {"total", total}}));
}

void ConsoleListener::OnItemSkipped(std::string_view key, std::string_view reason) {
  if (IsSkipReason(reason)) {
    Detail(i18n::T("cli.skipped", {{"source", std::string(key)}, {"reason", std::string(reason)}}));
    return;
  }
  // A failure prints its sentence; the log keeps what the engine said.
  logging::Warn("sync item failed", {{"source", key}, {"error", syncengine::WithoutTraceForDisplay(reason)}});
  Detail(i18n::T("cli.failed", {{"source", std::string(key)}, {"reason", appsvc::ReasonText(reason)}}));
}

void ConsoleListener::OnFallback(int64_t count) { Detail(i18n::T("cli.fallback", {{"count", count}})); }

void ConsoleListener::OnCloudDeletedResync(int64_t count) {
  Detail(i18n::T("cli.cloudDeletedResync", {{"count", count}}));
}

}  // namespace qb::quillbridge
