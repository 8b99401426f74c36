// Program entry. Until the window shell exists it only reports its version.
#include <cstdio>

#include "core/version.h"

int main() {
  std::printf("%s %s\n", orvel::kAppName, orvel::kAppVersion);
  return 0;
}
