/*
 * Registers data source descriptors under their ids and looks them up, both in registries local to
 * a test and in the process-wide one behind the free functions Register and Get. A refused
 * registration leaves the registry as it was, and lookups compare ids exactly. The last test reads
 * options from a SourceConfig.
 */
#include <gtest/gtest.h>

#include "datasource/data_source.h"

namespace qb::datasource {
namespace {

std::shared_ptr<const DataSource> Descriptor(std::string id, std::string name = "Zotero") {
  auto d = std::make_shared<DataSource>();
  d->id = std::move(id);
  d->display_name = std::move(name);
  return d;
}

TEST(Registry, RefusesMissingDescriptorOrEmptyIdAndRegistersNothing) {
  Registry registry;
  const std::shared_ptr<const DataSource> cases[] = {nullptr, Descriptor("")};
  for (const auto& d : cases) {
    auto r = registry.Register(d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "data source: invalid data source descriptor");
    EXPECT_TRUE(r.error().Is(ErrInvalidSource()));
  }
  // Finding nothing under the empty id shows that the descriptor was refused before it was stored.
  EXPECT_EQ(registry.Get(""), nullptr);
}

TEST(Registry, SecondRegistrationUnderTakenIdFailsAndKeepsTheFirst) {
  Registry registry;
  auto first = Descriptor("zotero", "first");
  ASSERT_TRUE(registry.Register(first).has_value());

  auto again = registry.Register(Descriptor("zotero", "second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "data source: duplicate registration: zotero");
  EXPECT_TRUE(again.error().Is(ErrDuplicateSource()));
  // Comparing shared pointers checks identity: the very object registered first is still there.
  EXPECT_EQ(registry.Get("zotero"), first);
}

TEST(Registry, GetOfUnregisteredIdGivesNothing) {
  Registry registry;
  ASSERT_TRUE(registry.Register(Descriptor("zotero")).has_value());
  EXPECT_EQ(registry.Get("mendeley"), nullptr);
  EXPECT_EQ(registry.Get("Zotero"), nullptr) << "ids are exact";
}

TEST(Registry, ProcessWideShorthandsShareOneRegistry) {
  // This entry stays in the process-wide registry after the test, so its id must differ from those
  // registered elsewhere in the same process.
  auto d = Descriptor("registry-test-source");
  ASSERT_TRUE(Register(d).has_value());
  EXPECT_EQ(Get("registry-test-source"), d);
  EXPECT_EQ(DefaultRegistry().Get("registry-test-source"), d);
  EXPECT_FALSE(Register(Descriptor("registry-test-source")).has_value());
}

TEST(SourceConfig, MissingOptionReadsAsEmpty) {
  SourceConfig config{{{"dir", "/Users/a/Zotero"}}};
  EXPECT_EQ(config.Get("dir"), "/Users/a/Zotero");
  // An absent option is no error, so it reads the same as one set to empty text.
  EXPECT_EQ(config.Get("api_base"), "");
}

}  // namespace
}  // namespace qb::datasource
