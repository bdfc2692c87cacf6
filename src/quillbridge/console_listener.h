// The progress lines of the headless run: one line on standard output per engine event, in the
// current language.
#pragma once

#include <cstdint>
#include <string_view>

#include "syncengine/listener.h"

namespace qb::quillbridge {

// Called on the thread that runs the engine; keeps only whether the run reached its uploads.
// Implements none of the engine's optional observers, so per-unit outcomes, retries and upload
// bytes print nothing.
class ConsoleListener final : public syncengine::Listener {
 public:
  // True once the engine entered its upload phase: the run started sending, so its counts say
  // what it did however it ends.
  bool UploadsBegan() const { return uploads_began_; }

  // "[<phase>] ..."
  void OnPhase(std::string_view name) override;
  // Two blanks, then the translated progress, skip, failure, fallback and re-sync lines. A
  // skipped item's reason is the engine's reason code as it is; the engine reports a failed
  // unit here too, with its failure message in place of a code: it prints as a failure with
  // the message's sentence (appsvc::ReasonText), and the message itself goes to the log.
  void OnProgress(int64_t done, int64_t total) override;
  void OnItemSkipped(std::string_view key, std::string_view reason) override;
  void OnFallback(int64_t count) override;
  void OnCloudDeletedResync(int64_t count) override;

 private:
  bool uploads_began_ = false;
};

}  // namespace qb::quillbridge
