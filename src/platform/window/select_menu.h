// A select's list of options, opened by the window in place of the web
// view's own: laid out right to left and aligned with the select's right
// edge, as the page reads.
#pragma once

#include <webkit2/webkit2.h>

namespace orvel::platform {

// VIEW's selects open their lists as right-to-left menus.
void use_select_menus(WebKitWebView* view);

}  // namespace orvel::platform
