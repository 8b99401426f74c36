// Scripts the window runs in its page (a close question, the late answers,
// a test's step): each is the body of an async function, and its caller
// gets the function's result as text, or the failure.
//
// Now and then the engine reports a call's answer lost ("Unsupported
// result type") while its body did end, or goes on to: the body's outcome is
// kept in the page too, under the call's number and the page load it was
// sent to, and read from there. A kept outcome belongs to that page load
// alone: once another page takes its place (a reload's, as it commits) or
// its process ends, the look for it ends at once with kPageLoadWent, and
// the new page is never asked for it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel::platform {

// Runs BODY as an async function in VIEW's page; DONE gets its result as
// text, or the failure, once.
void call_page(WebKitWebView* view, std::string_view body,
               std::function<void(Result<std::string>)> done);

// The failure of a call whose answer was lost and whose page load went
// before its outcome could be read there: the body may have run, wholly or
// in part, in the page that went.
inline constexpr std::string_view kPageLoadWent =
    "the page loaded again before the script's answer was read";

// For tests: each later call whose body PICK picks has its answer taken as
// lost at once, as the engine reports it now and then while the body goes
// on; its outcome is then read from the page. Null picks none.
void lose_page_answers_for_testing(std::function<bool(std::string_view body)> pick);

// --- the parts that need no display -------------------------------------

// The script that runs BODY as call ID, sent to page load LOAD: its outcome
// is kept in the page as window.__orvelCalls[ID] (running until it ends,
// then a minute longer).
std::string call_script(std::uint64_t id, unsigned load, std::string_view body);

// The script that asks the page for call ID's outcome as page load LOAD
// kept it, and takes it: "gone" when the page keeps none for that load (it
// loaded again), "running", or the outcome as JSON ({value} or {error}).
std::string kept_question(std::uint64_t id, unsigned load);

// What the page said to kept_question: gone, running, or the outcome.
struct KeptOutcome {
  enum State { kGone, kRunning, kFound } state = kRunning;
  Result<std::string> outcome = std::string();
};
KeptOutcome read_kept(std::string_view said);

}  // namespace orvel::platform
