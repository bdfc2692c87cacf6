// The service as the engine's observer: every event of a run or retry feeds the published
// run state and its log. Internal to the package.
#pragma once

#include "appsvc/service_impl.h"
#include "syncengine/listener.h"

namespace qb::appsvc {

// Called synchronously on the run's thread; each event takes the service's write lock briefly,
// appends at most one log line and notifies at once (phases) or through the throttle (progress,
// units, bytes, retries, recovered adds).
class RunListener final : public syncengine::Listener,
                          public syncengine::ItemListener,
                          public syncengine::NoticeListener,
                          public syncengine::UploadProgressListener {
 public:
  explicit RunListener(Service::Impl& service) : s_(service) {}

  void OnCloudDeletedResync(int64_t count) override;
  void OnFallback(int64_t count) override;
  void OnItemSkipped(std::string_view key, std::string_view reason) override;
  void OnPhase(std::string_view name) override;
  void OnProgress(int64_t done, int64_t total) override;
  void OnItemDone(const syncengine::ItemEvent& event) override;
  void OnAddTimeoutRecovered(std::string_view key, std::string_view label, int64_t literature_id) override;
  void OnRetryAttempt(int attempt, int total, std::string_view operation, const Error& error) override;
  void OnUploadBytes(int64_t done, int64_t total) override;

 private:
  Service::Impl& s_;
};

}  // namespace qb::appsvc
