// The headless shell (`orvel --headless`): the program's start-up and command
// path without a window, driven by lines of JSON.
//
//   stdin:  one request per line   {"id":ID,"cmd":"name","args":{...}}
//   stdout: one reply per request  {"id":ID,"ok":RESULT} or {"id":ID,"err":"text"}
//           and one line per event {"event":"name","payload":PAYLOAD}
//
// ID is any JSON value and comes back as it was sent; "args" may be left out
// (an empty object). Requests run one after another, each on a command
// thread, in input order. Nothing else is written to stdout. A line that is
// not a request is answered with "err" (and the id when one could be read).
// Blank lines are skipped. The end of input ends the program with code 0.
// A request is limited in size (platform/request_limit.h).
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/request_limit.h"
#include "platform/shell.h"

namespace orvel::platform {

// Runs set-up, then serves IN until its end. Returns the exit code: 0, or 1
// when set-up failed. Dialogs (and error boxes) are answered by DIALOGS.
// A line over LIMITS is answered with an error (with its id when the id
// stands within the line's first 64 KiB) and is never held whole in memory.
int run_headless(std::istream& in, std::ostream& out, Dialogs& dialogs, const ShellHooks& hooks,
                 const RequestLimits& limits = {});

// Waits, up to LIMIT, until no request that run_headless has taken is left
// without its reply written: a stop signal ends the program only once the
// command under way has been answered (it answers soon, as the closing
// stops its work). Whether none was left.
bool wait_for_replies(std::chrono::milliseconds limit);

// The reply line for one request (no line break). Exposed for tests.
std::string reply_line(std::string_view id_json, bool ok, std::string_view json_or_error);

}  // namespace orvel::platform
