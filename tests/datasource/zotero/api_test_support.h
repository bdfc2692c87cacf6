// A Zotero data directory built from Zotero's schema, served by the fake local API: what the
// local-API channel's tests read.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "test_support.h"
#include "zotero_api/fake_zotero_api.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::datasource::zotero {

namespace fx = qb::zotero_fixture;
namespace fake = qb::zotero_api;

// Each test gets a root folder with "Zotero" (the data directory) and "elsewhere" (for linked
// files), and a Zotero 10 library in it; `Serve` starts the fake API over that library.
class ApiLibraryTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-zapi-" + HexEncode(RandomBytes(4)));
    data_dir_ = JoinPath(root_, "Zotero");
    elsewhere_ = JoinPath(root_, "elsewhere");
    ASSERT_TRUE(MakeDirs(elsewhere_).has_value());
    auto lib = fx::Library::Create(data_dir_, fx::Schema::kZotero10);
    ASSERT_TRUE(lib.has_value()) << lib.error().Text();
    lib_ = std::move(*lib);
  }
  void TearDown() override {
    fake_.reset();
    lib_.reset();
    (void)RemoveAll(root_);
  }

  // Closes the library (everything checkpointed) and serves it.
  void Serve(fake::Options options = {}) {
    ASSERT_TRUE(lib_->Close().has_value());
    options.data_dir = data_dir_;
    if (options.server_id.empty()) options.server_id = "srv-test-1";
    auto started = fake::FakeZoteroApi::Start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    fake_ = std::move(*started);
  }

  // Requests so far whose target contains `part`.
  int CountRequests(std::string_view part) const {
    int n = 0;
    for (const auto& target : fake_->Requests())
      if (target.find(part) != std::string::npos) ++n;
    return n;
  }

  std::string Stored(std::string_view key, std::string_view name) const { return JoinPath(data_dir_, "storage", key, name); }

  std::string root_, data_dir_, elsewhere_;
  std::unique_ptr<fx::Library> lib_;
  std::unique_ptr<fake::FakeZoteroApi> fake_;
};

// An address on 127.0.0.1 where nothing listens.
inline std::string ClosedBaseURL() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return Sprintf("http://127.0.0.1:%d/api/", ntohs(addr.sin_port));
}

// Sorted by key, for comparing the channels whose orders differ.
inline std::vector<Item> ByKey(std::vector<Item> items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.source_key < b.source_key; });
  return items;
}

// The database channel's items without what only that channel gives: each file's modification
// time, read with its size (every file it gives has one).
inline std::vector<Item> WithoutFileTimes(std::vector<Item> items) {
  for (Item& item : items) {
    for (Attachment& att : item.attachments) {
      EXPECT_NE(att.mod_time, 0) << att.ref;
      att.mod_time = 0;
    }
  }
  return items;
}

}  // namespace qb::datasource::zotero
