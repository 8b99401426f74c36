/*
 * Opens the page table linked into the program, handing any failure to the caller.
 */
#include "app/shell_page.h"

extern "C" const unsigned char orvel_page_table[];
extern "C" const unsigned long orvel_page_table_size;

namespace orvel {

Result<platform::PageTable> builtin_page() {
  return platform::PageTable::open({orvel_page_table, orvel_page_table_size});
}

}  // namespace orvel
