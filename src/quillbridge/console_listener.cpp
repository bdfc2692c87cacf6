#include "quillbridge/console_listener.h"

#include <string>

#include "i18n/i18n.h"
#include "quillbridge/console.h"

namespace qb::quillbridge {

namespace {

void Detail(const std::string& text) { PrintOut("  " + text); }

}  // namespace

void ConsoleListener::OnPhase(std::string_view name) { PrintOut("[" + std::string(name) + "] ..."); }

void ConsoleListener::OnProgress(int64_t done, int64_t total) {
  Detail(i18n::T("cli.progress", {{"done", done}, {"total", total}}));
}

void ConsoleListener::OnItemSkipped(std::string_view key, std::string_view reason) {
  Detail(i18n::T("cli.skipped", {{"source", std::string(key)}, {"reason", std::string(reason)}}));
}

void ConsoleListener::OnFallback(int64_t count) { Detail(i18n::T("cli.fallback", {{"count", count}})); }

void ConsoleListener::OnCloudDeletedResync(int64_t count) {
  Detail(i18n::T("cli.cloudDeletedResync", {{"count", count}}));
}

}  // namespace qb::quillbridge
