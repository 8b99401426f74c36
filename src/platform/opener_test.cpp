#include "platform/opener.h"

#include <gtest/gtest.h>

namespace orvel::platform {
namespace {

TEST(Opener, StartsTheProgramWithTheTargetAsOneArgument) {
  // `true` stands in for xdg-open: it accepts any argument and ends.
  XdgOpener opener("true");
  EXPECT_TRUE(opener.open("/tmp/a folder; rm -rf x"));
}

TEST(Opener, RefusesWhatWouldReadAsAnOptionOrNothing) {
  XdgOpener opener("true");
  EXPECT_FALSE(opener.open("--help"));
  EXPECT_FALSE(opener.open(""));
}

TEST(Opener, MissingProgramFailsWithTheSystemText) {
  XdgOpener opener("orvel-no-such-program");
  auto s = opener.open("/tmp");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("تعذّر فتح \u2066«/tmp»\u2069 — ")) << s.error();
  EXPECT_NE(s.error().find("orvel-no-such-program"), std::string::npos);
}

// xdg-open without a program for the target ends at once with a failure
// (`false` stands in for it): the user hears it in Arabic. One that keeps
// running (`sleep`) has found a program: the target is being opened.
TEST(Opener, ProgramThatFindsNothingIsAnArabicError) {
  auto s = XdgOpener("false").open("/home/u/Documents/Orvel/Backups");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "تعذّر فتح \u2066«/home/u/Documents/Orvel/Backups»\u2069 — لا يوجد على هذا الجهاز "
            "برنامج يفتحه: "
            "false exited with status 1");
  EXPECT_TRUE(XdgOpener("sleep").open("5"));
}

}  // namespace
}  // namespace orvel::platform
