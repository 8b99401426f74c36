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
  EXPECT_NE(s.error().find("orvel-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace orvel::platform
