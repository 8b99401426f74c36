#include "app/update/device_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace orvel {
namespace {

platform::MachineId id_of(std::string_view hex) {
  platform::MachineId id{};
  const std::string bytes = *hex_decode(hex);
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

TEST(DeviceIdentity, IsTheSystemsPerProgramId) {
  // What `systemd-id128 machine-id -a <kDeviceAppId>` prints on a
  // computer with this machine id: the office can read it out without us.
  EXPECT_EQ(device_identity(id_of("0123456789abcdef0123456789abcdef")),
            "ee4c99a1fc31470db09d3d0a6b821d36");
  EXPECT_NE(device_identity(id_of("0123456789abcdef0123456789abcdee")),
            device_identity(id_of("0123456789abcdef0123456789abcdef")));
}

TEST(DeviceIdentity, MatchingTakesCaseAndSpacesAside) {
  const std::string mine = "ee4c99a1fc31470db09d3d0a6b821d36";
  for (std::string_view same :
       {"ee4c99a1fc31470db09d3d0a6b821d36", "EE4C99A1FC31470DB09D3D0A6B821D36",
        " ee4c99a1fc31470db09d3d0a6b821d36\n"})
    EXPECT_TRUE(names_this_device(same, mine)) << same;
  for (std::string_view other :
       {"ee4c99a1fc31470db09d3d0a6b821d37", "ee4c99a1fc31470db09d3d0a6b821d3",
        "ee4c99a1-fc31-470d-b09d-3d0a6b821d36", "", "*"})
    EXPECT_FALSE(names_this_device(other, mine)) << other;
  // An identity that could not be formed names no computer.
  EXPECT_FALSE(names_this_device("", ""));
  EXPECT_TRUE(is_device_identity(" EE4C99A1FC31470DB09D3D0A6B821D36 "));
  EXPECT_FALSE(is_device_identity("ee4c99a1fc31470db09d3d0a6b821d3g"));
}

}  // namespace
}  // namespace orvel
