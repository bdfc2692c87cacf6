/*
 * Checks how a vault stores and loads JSON, both as a raw Json value and as a type with decoding
 * rules of its own. The fixture opens a vault on a fresh folder, and the tests save JSON or plain
 * text under a name and load it again. Session plays the part of a caller's type, with a
 * DecodeJSON that LoadJSON reaches by overload on the type of its target.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "securestore/memory_key_store.h"
#include "securestore/vault.h"
#include "test_support.h"

namespace qb::securestore {
namespace {

// A stored session the way its owner decodes it: member names in any case, unknown ones
// ignored, numbers as JSON numbers or decimal texts.
struct Session {
  std::string access_token;
  int64_t expires_in = 0;
};

// The token is stored before the expiry is checked, so a failure can leave `s` half changed. The
// "undecodable" case below has exactly that form, and passes only if LoadJSON keeps such a
// half-decoded value from its caller.
Result<> DecodeJSON(const json::Json& j, Session& s) {
  if (!j.is_object()) return Fail(Error("session is not an object"));
  if (auto token = json::StringMember(j, "access_token")) s.access_token = *token;
  auto expires = json::LenientInt(j, "expires_in", s.expires_in);
  if (!expires) return Fail(expires.error());
  s.expires_in = *expires;
  return {};
}

class VaultJsonTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    // The base comes first, since Open needs the dir_ it sets.
    TempDirTest::SetUp();
    auto v = Open(dir_, store_);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    vault_.emplace(std::move(*v));
  }
  MemoryKeyStore store_;
  std::optional<Vault> vault_;
};

TEST_F(VaultJsonTest, SaveJSONKeepsMemberOrderAndLoadJSONReadsItBack) {
  nlohmann::ordered_json tokens;
  tokens["access_token"] = "a";
  tokens["refresh_token"] = "r";
  tokens["expires_in"] = 3600;
  tokens["token_type"] = "bearer";
  ASSERT_TRUE(vault_->SaveJSON("auth.tokens", tokens).has_value());
  EXPECT_EQ(vault_->Load("auth.tokens").value_or("<error>"),
            R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"bearer"})");

  json::Json loaded;
  ASSERT_TRUE(vault_->LoadJSON("auth.tokens", loaded).has_value());
  EXPECT_EQ(loaded["refresh_token"], "r");

  // Invalid UTF-8 is replaced rather than failing the save.
  ASSERT_TRUE(vault_->SaveJSON("odd", json::Json{{"name", "bad \xff byte"}}).has_value());
  ASSERT_TRUE(vault_->LoadJSON("odd", loaded).has_value());
  // The single byte FF cannot occur in UTF-8; it comes back as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(loaded["name"], "bad \xEF\xBF\xBD byte");
}

TEST_F(VaultJsonTest, LoadJSONDecodesWithTheProgramsRules) {
  ASSERT_TRUE(vault_->Save("auth.tokens", R"({"ACCESS_TOKEN":"tok","Expires_In":"60","unknown":[1]})").has_value());
  Session s;
  auto r = vault_->LoadJSON("auth.tokens", s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(s.access_token, "tok");
  EXPECT_EQ(s.expires_in, 60);
}

TEST_F(VaultJsonTest, LoadJSONFailuresLeaveTheTargetAlone) {
  struct Case {
    const char* name;
    const char* saved;  // nullptr: the item does not exist
    const char* want_prefix;
    // Whether the saved text parses. If it does, loading it as raw Json succeeds, so only the
    // Session half of the loop applies.
    bool valid_json;
  } cases[] = {
      {"missing", nullptr, "securestore: item not found", false},
      {"not json", "{\"access_token\":", "securestore: deserialize failed: ", false},
      {"undecodable", R"({"access_token":"new","expires_in":"soon"})", "securestore: deserialize failed: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.saved) {
      ASSERT_TRUE(vault_->Save(c.name, c.saved).has_value());
    }
    // Built anew per case, so a change left by one case cannot hide in the next.
    Session s{"kept", 7};
    auto r = vault_->LoadJSON(c.name, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind(c.want_prefix, 0), 0u) << r.error().Text();
    EXPECT_EQ(s.access_token, "kept");
    EXPECT_EQ(s.expires_in, 7);

    if (!c.valid_json) {
      json::Json raw = "kept";
      auto r2 = vault_->LoadJSON(c.name, raw);
      ASSERT_FALSE(r2.has_value());
      EXPECT_EQ(r2.error().Text().rfind(c.want_prefix, 0), 0u) << r2.error().Text();
      EXPECT_EQ(raw, "kept");
    }
  }
  // The missing item passes through as the error value itself, for the token store's test.
  Session s;
  json::Json raw;
  EXPECT_TRUE(vault_->LoadJSON("missing", s).error().SameAs(ErrNotFound()));
  EXPECT_TRUE(vault_->LoadJSON("missing", raw).error().SameAs(ErrNotFound()));
}

}  // namespace
}  // namespace qb::securestore
