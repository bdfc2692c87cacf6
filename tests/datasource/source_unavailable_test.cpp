/*
 * Builds the error that reports a data source as unavailable through both of its channels, the
 * local API and the snapshot. The tests check its text, the order of its causes, and that the
 * details can be fetched back from the error itself or from one that wraps it.
 */
#include <gtest/gtest.h>

#include "datasource/source_unavailable.h"

namespace qb::datasource {
namespace {

TEST(SourceUnavailableError, TextNamesCauseAndUnwrapsToEachChannelError) {
  Error api("zotero: local API did not respond: connection refused");
  Error snap("zotero: snapshot source not found: stat /x/zotero.sqlite: No such file or directory");
  struct Case {
    bool missing;
    std::optional<Error> api_err;
    std::optional<Error> snap_err;
    std::string text;
    // One cause for each channel error that is set: two when both failed, one when the API error
    // is absent and prints as <nil>.
    size_t causes;
  };
  const Case cases[] = {
      {true, api, snap,
       "datasource: zotero unavailable (data directory missing): dir=/x api=zotero: local API did not respond: "
       "connection refused snapshot=zotero: snapshot source not found: stat /x/zotero.sqlite: No such file or directory",
       2},
      {false, std::nullopt, snap,
       "datasource: zotero unavailable (unreadable): dir=/x api=<nil> snapshot=zotero: snapshot source not found: "
       "stat /x/zotero.sqlite: No such file or directory",
       1},
  };
  for (const auto& c : cases) {
    Error e = MakeSourceUnavailableError({"zotero", "Zotero", "/x", c.missing, c.api_err, c.snap_err});
    EXPECT_EQ(e.Text(), c.text);
    ASSERT_EQ(e.Causes().size(), c.causes);
    EXPECT_TRUE(e.Causes().back().Is(snap)) << "the API's error comes first";
    EXPECT_TRUE(e.Is(snap));
    // An API error that was not given must not match, which shows that the unset optional adds no
    // cause.
    EXPECT_EQ(e.Is(api), c.api_err.has_value());
    const auto* details = e.As<SourceUnavailableError>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->source_name, "Zotero");
    EXPECT_EQ(details->missing, c.missing);
  }
}

TEST(SourceUnavailableError, FoundThroughAWrappingError) {
  Error e = MakeSourceUnavailableError({"zotero", "Zotero", "/x", false, std::nullopt, Error("broken")});
  // The %w verb keeps the wrapped error in the chain, so As can still reach the details.
  Error wrapped = Errorf("appsvc: open source failed: %w", e);
  const auto* details = wrapped.As<SourceUnavailableError>();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->dir, "/x");
}

}  // namespace
}  // namespace qb::datasource
