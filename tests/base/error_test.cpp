/*
 * Builds errors through Errorf, WithCause and Join and checks the two things each one carries: the
 * text it prints and the causes that Is and As search. The text is put together from the
 * arguments, while a cause is recorded by %w, WithCause or Join. The two can differ, as an error
 * may print a cause it does not keep, or keep one it does not print.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// The static makes each call return the same object, and so the same identity for Is to find.
const Error& ErrSentinel() {
  static const Error e("sentinel");
  return e;
}

struct Typed {
  int code;
};

TEST(Error, WrapChainKeepsIdentityAndText) {
  Error inner = Errorf("storage: write mapping failed: %w", ErrSentinel());
  Error outer = Errorf("syncengine: unit failed: %w", inner);
  EXPECT_EQ(outer.Text(), "syncengine: unit failed: storage: write mapping failed: sentinel");
  EXPECT_TRUE(outer.Is(ErrSentinel()));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(Error("sentinel").Is(ErrSentinel())) << "identity, not text";
}

TEST(Error, VerbsOtherThanWDoNotKeepCauses) {
  Error e = Errorf("a: %v, b: %s", ErrSentinel(), ErrSentinel());
  EXPECT_EQ(e.Text(), "a: sentinel, b: sentinel");
  EXPECT_FALSE(e.Is(ErrSentinel()));
}

TEST(Error, SeveralWrapsKeepEveryCause) {
  Error other("other");
  Error e = Errorf("%w; %d; %w", ErrSentinel(), 3, other);
  EXPECT_TRUE(e.Is(ErrSentinel()));
  EXPECT_TRUE(e.Is(other));
  EXPECT_EQ(e.Text(), "sentinel; 3; other");
}

TEST(Error, AsFindsTypedPayloadDeepInTree) {
  Error typed = Error::Typed(Typed{7}, "typed");
  Error e = Errorf("x: %w", Errorf("y: %w", typed));
  ASSERT_NE(e.As<Typed>(), nullptr);
  EXPECT_EQ(e.As<Typed>()->code, 7);
  EXPECT_EQ(Error("plain").As<Typed>(), nullptr);
}

TEST(Error, WithCauseAddsIdentity) {
  Error e = Error("refresh rejected").WithCause(ErrSentinel());
  EXPECT_TRUE(e.Is(ErrSentinel()));
  EXPECT_EQ(e.Text(), "refresh rejected");
}

TEST(Error, BadFormatNeverCrashesAndWIsNotAnErrorStaysText) {
  // One argument serves two verbs: the first %w prints the string as text, the second finds no
  // argument left and prints its marker.
  Error e = Errorf("%w %w", "not an error");
  EXPECT_EQ(e.Text(), "not an error %!w(MISSING)");
  EXPECT_TRUE(e.Causes().empty());
}

TEST(Error, JoinListsEveryText) {
  Error j = Join({Error("a"), ErrSentinel()});
  EXPECT_EQ(j.Text(), "a\nsentinel");
  EXPECT_TRUE(j.Is(ErrSentinel()));
}

}  // namespace
}  // namespace qb
