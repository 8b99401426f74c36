// The page's command calls: window.webkit.messageHandlers.orvel.postMessage(
// {cmd, args}) with reply, where args is the JSON text of the arguments; the
// promise resolves to {ok: JSON text} or {err: text}. A call beyond the
// request limits is answered with the limit's text and never runs.
//
// A call may also name, in "keep", what its answer means to the page (a
// saved file, a change): when the answer comes after its page has gone
// (loaded again, or its process ended), it is kept for the page loaded
// next, which shows it as its own would have once it asks for it. Other late answers are
// dropped: nobody waits for them any more. Such a call has an id, which its
// late answer carries; a page asks which of them, sent by pages before it,
// are still running with the message {onTheirWay: true}, answered at once
// with {ok: the JSON array of their ids}.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/task_pool.h"

namespace orvel::platform {

// An answer that found its page gone: KEEP as the call named it, ID the
// call's id. HANDED: it was handed to that page just before it went, which
// may have shown it.
struct LateAnswer {
  std::uint64_t id = 0;
  std::string keep;
  bool ok = false;
  std::string text;
  bool handed = false;
};

// An answer that KEEP named, handed to its page at AT (g_get_monotonic_time).
struct HandedAnswer {
  LateAnswer answer;
  gint64 at = 0;
};

// The page the answers go to, on the main thread only. Answers of commands
// still running when the window goes hold it too.
struct PageLife {
  // Raised whenever the page goes: a call answered under another number
  // than it came under finds its page gone.
  unsigned page = 0;
  // Whether the page of that number has asked for the late answers: it
  // hears them once it is up (its start-up done), not before.
  bool ready = false;
  // The late answers not yet taken by a page, oldest first; a few at most.
  std::vector<LateAnswer> late;
  // The answers KEEP named handed to the page of this number lately. The
  // window hears that a page's process ended only a moment after it did:
  // an answer handed over meanwhile went nowhere, and is kept for the next
  // page as a late one when the process's end is heard.
  std::vector<HandedAnswer> handed;
  // The calls that named KEEP still running: their ids, each with the
  // number of the page that sent it.
  std::map<std::uint64_t, unsigned> running;
  std::uint64_t last_kept = 0;
  // Hands LATE to the page once it is ready (set by the window).
  std::function<void()> deliver;
};

// Where the page's commands run: INVOKE on one of POOL's threads, never on
// the thread of the window's event loop.
struct PageCommands {
  Invoke invoke;
  std::unique_ptr<TaskPool> pool;
  std::shared_ptr<PageLife> life = std::make_shared<PageLife>();
};

// Registers the handler "orvel" on CONTENT, answering through COMMANDS,
// which must outlive CONTENT's handler.
void receive_commands(WebKitUserContentManager* content, PageCommands& commands);

// Puts ANSWERS back before the late answers kept now: the page they were
// handed to went before it took them.
void put_back_late(PageLife& life, std::vector<LateAnswer> answers);

// Follows VIEW's page for COMMANDS: a load that begins and a process that
// ends take the answers' page away.
void follow_page(WebKitWebView* view, PageCommands& commands);

}  // namespace orvel::platform
