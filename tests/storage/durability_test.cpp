// What survives: every write through an application crash, and every write up to the last
// flushed one through a power loss.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "power_loss/power_loss.h"
#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::RawDb;
using testing::StoreTest;

// Checks storage durability by writing through one store and reading the result back through
// another. The fixture installs the power-loss layer before the base setup and can turn the state
// that would survive into a second database. The crash test forks a child that writes and exits
// abruptly, then reopens the same folder in the parent. The power-loss test puts a flushed write
// between two routine ones and inspects a saved image while the original store is still open.
const Scope kUnnamedScope{"zotero", "srv", 7, 0, ""};

class DurabilityTest : public StoreTest {
 protected:
  void SetUp() override {
    // Comes before the base setup so that the layer is already in place when the fixture first
    // touches a database.
    power_loss::Install();
    StoreTest::SetUp();
  }

  // The rows a power loss at this moment would leave, opened through the store (which replays
  // the surviving log).
  std::unique_ptr<Store> AfterPowerLoss() {
    // A new number per call keeps the images apart, the first being image-1. They sit under root_
    // because the power-loss test deletes dir_ for every case.
    const std::string image = JoinPath(root_, "image-" + std::to_string(++images_));
    EXPECT_TRUE(MakeDirs(image, 0700).has_value());
    auto saved = power_loss::SaveImage(DbPath(), image);
    EXPECT_TRUE(saved.has_value()) << saved.error().Text();
    auto opened = Open(image, "", 0);
    EXPECT_TRUE(opened.has_value()) << opened.error().Text();
    // Null on failure, so a caller has to check the pointer before using it.
    return opened ? std::move(*opened) : nullptr;
  }

  int images_ = 0;
};

TEST_F(DurabilityTest, AnApplicationCrashLosesNoWrite) {
  // The child writes and ends without closing anything, as a crash would.
  pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    auto store = Open(dir_, "", 0);
    // _exit runs no destructors, which leaves the store unclosed. Status 3 means the open failed,
    // 4 that a write did.
    if (!store) ::_exit(3);
    Store& s = **store;
    auto task = s.CreateTask("full", kUnnamedScope);
    // The chain stops at the first failure, and checking task first makes the later *task valid.
    bool ok = task && s.SetMappingPost(kUnnamedScope, "A", 501, 1, true) && s.SetConfig("k", "v") &&
              s.UpsertTaskItems(*task, {{"A", "Alpha", "skipped", 501, true, ""}}) &&
              s.SetCursor(kUnnamedScope, Cursor{9, 2, "sig"});
    ::_exit(ok ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Opened only once the child has ended: a SQLite connection must not be carried across a fork.
  ASSERT_NO_FATAL_FAILURE(OpenStore());
  QB_ASSERT_OK_AND_ASSIGN(mapping, store_->GetMapping(kUnnamedScope, "A"));
  EXPECT_TRUE(mapping.has_value());
  QB_ASSERT_OK_AND_ASSIGN(value, store_->GetConfig("k"));
  EXPECT_EQ(value, "v");
  // The child's task id stayed in the child's memory; the first task of a new database has id 1.
  QB_ASSERT_OK_AND_ASSIGN(items, store_->TaskItems(1));
  EXPECT_EQ(items.size(), 1u);
  QB_ASSERT_OK_AND_ASSIGN(cursor, store_->GetCursor(kUnnamedScope));
  EXPECT_EQ(cursor, (Cursor{9, 2, "sig"}));
}

TEST_F(DurabilityTest, APowerLossKeepsEveryWriteUpToTheLastFlushedOne) {
  struct Case {
    const char* name;
    std::function<Result<>(Store&, int64_t task)> flushed_write;
    std::function<bool(Store&)> holds_it;
  };
  const Case cases[] = {
      {"item mapping",
       [](Store& s, int64_t) { return s.SetMappingPost(kUnnamedScope, "A", 501, 1, false, Durability::kFlushed); },
       [](Store& s) {
         auto m = s.GetMappingPost(kUnnamedScope, "A");
         // Three checks: the call succeeded, a mapping exists, and it holds the written id.
         return m && m->has_value() && (*m)->LiteratureID == 501;
       }},
      {"task item",
       [](Store& s, int64_t task) {
         return s.UpsertTaskItemPost(task, "A", "failed", 0, "add pending", false, "Alpha", Durability::kFlushed);
       },
       [](Store& s) {
         auto items = s.TaskItems(1);
         return items && items->size() == 1 && (*items)[0].Message == "add pending";
       }},
      {"folder mapping",
       [](Store& s, int64_t) { return s.SetFolderMapping(kUnnamedScope, "COLL", 88, Durability::kFlushed); },
       [](Store& s) {
         auto f = s.GetFolderMapping(kUnnamedScope, "COLL");
         return f && *f == 88;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old store must close before its folder goes. Starting from an empty database also makes
    // the task id 1 again, which the task item probe relies on.
    store_.reset();
    ASSERT_TRUE(RemoveAll(dir_).has_value());
    ASSERT_NO_FATAL_FAILURE(OpenStore());
    QB_ASSERT_OK_AND_ASSIGN(task, store_->CreateTask("full", kUnnamedScope));
    QB_ASSERT_OK(store_->SetConfig("before", "1"));
    QB_ASSERT_OK(c.flushed_write(*store_, task));
    QB_ASSERT_OK(store_->SetConfig("after", "1"));

    // Taken with store_ still open, so that closing it cannot write out the "after" setting first.
    auto survivor = AfterPowerLoss();
    ASSERT_NE(survivor, nullptr);
    EXPECT_TRUE(c.holds_it(*survivor));
    QB_ASSERT_OK_AND_ASSIGN(before, survivor->GetConfig("before"));
    EXPECT_EQ(before, "1") << "a write before the flushed one was lost";
    // Routine writes wait for the next flush: the newest may be lost.
    QB_ASSERT_OK_AND_ASSIGN(after, survivor->GetConfig("after"));
    EXPECT_FALSE(after.has_value()) << "a routine write was flushed on its own";
  }
}

}  // namespace
}  // namespace qb::storage
