// Test helper: a new database in memory, brought to the current schema.
#pragma once

#include <gtest/gtest.h>

#include "store/db.h"

namespace orvel::testing {

inline Connection memory_database() {
  auto db = open_database(":memory:");
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

}  // namespace orvel::testing
