// A running fake cloud with one signed-in account, a token manager over an in-memory session
// store, the business client and an uploader that trusts the fake's test CA.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/manager.h"
#include "auth/tokens.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "datasource/stream.h"
#include "fakecloud/fake_cloud.h"
#include "folioscribe/client.h"
#include "folioscribe/uploader.h"

namespace qb::folioscribe::testing {

inline constexpr const char* kClientId = "folio-client";
inline constexpr const char* kClientSecret = "folio-secret-51c9";
inline constexpr const char* kUser = "carol";
inline constexpr const char* kPassword = "Carol-pass-3";
inline constexpr int64_t kWorkspace = 7;
inline constexpr int64_t kPapersFolder = 11;
inline constexpr int64_t kSubFolder = 12;
inline constexpr int64_t kTagML = 21;
inline constexpr const char* kAvatarKey = "avatars/carol.png";
inline constexpr const char* kAvatarBytes = "\x89PNG-avatar-bytes";

// A stream over bytes in memory, read in pieces of at most `piece` bytes; `on_read` (may be
// empty) sees the total handed out after each read.
class MemoryStream : public datasource::ReadStream {
 public:
  explicit MemoryStream(std::string data, size_t piece = 1 << 20) : data_(std::move(data)), piece_(piece) {}
  Result<size_t> Read(std::span<char> buffer) override;
  Result<> Close() override { return {}; }
  std::function<void(size_t)> on_read;
  // A read error once this many bytes were handed out.
  std::optional<size_t> fail_at;

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
};

class CloudTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  static fakecloud::Options FakeOptions();
  static fakecloud::Seed FakeSeed();

  // Queues a fault on the fake; fails the test when the fake refuses it.
  void AddFault(const std::string& route, fakecloud::Fault fault);
  // The requests the fake saw on `route`, in order.
  std::vector<fakecloud::JournalEntry> Requests(const std::string& route) const;
  // The JSON body of the last request on `route`.
  json::Json LastBody(const std::string& route) const;
  // Credentials for the fake's object storage.
  StsCredentials Sts();

  Context ctx_ = Context::Background();
  std::unique_ptr<fakecloud::FakeCloud> fake_;
  std::shared_ptr<auth::MemoryTokenStore> store_;
  std::shared_ptr<auth::Manager> mgr_;
  std::shared_ptr<Client> client_;
};

}  // namespace qb::folioscribe::testing
