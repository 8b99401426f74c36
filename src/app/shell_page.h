// The page the program carries, built from web/ by tools/page_table.py.
#pragma once

#include "core/result.h"
#include "platform/page_table.h"

namespace orvel {

Result<platform::PageTable> builtin_page();

}  // namespace orvel
