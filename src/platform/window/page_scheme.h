// The page under orvel://app/: served from the built-in page table, the
// HTML page with its content security policy header, and the only address
// the window shows.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/page_table.h"

namespace orvel::platform {

inline constexpr const char* kPageOrigin = "orvel://app";

// A web context serving orvel://app/PATH from PAGE ("/" is START_PATH). PAGE
// must outlive the context.
WebKitWebContext* page_context(const PageTable& page, std::string start_path);

// Refuses every navigation of VIEW to an address other than the page's.
void keep_to_page(WebKitWebView* view);

}  // namespace orvel::platform
