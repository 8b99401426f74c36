#include "app/mobile/site_data.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/readers.h"
#include "app/state.h"
#include "core/json/codec.h"

namespace orvel::mobile {
namespace {

// One gzip member made of the text handed to it piece by piece.
class Gzip {
 public:
  Gzip() {
    // Fastest level: a big office's list is tens of megabytes of JSON that
    // compresses well at any level; speed matters more here.
    deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~Gzip() { deflateEnd(&z_); }
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;

  void add(std::string_view text) { deflate_from(text, Z_NO_FLUSH); }

  std::string finish() {
    deflate_from({}, Z_FINISH);
    return std::move(out_);
  }

 private:
  void deflate_from(std::string_view text, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    do {
      z_.next_out = chunk_;
      z_.avail_out = sizeof chunk_;
      const int rc = deflate(&z_, flush);
      out_.append(reinterpret_cast<const char*>(chunk_), sizeof chunk_ - z_.avail_out);
      if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) break;
    } while (z_.avail_in > 0 || z_.avail_out == 0 || flush == Z_FINISH);
  }

  z_stream z_{};
  Bytef chunk_[64 * 1024];
  std::string out_;
};

// How many projects' views are built at once for one reply, the caller's
// own thread among them: a few, and no more than the processors this
// program may run on, whatever the size of the office.
std::size_t builders() { return std::min<std::size_t>(usable_processors(), 4); }

// Projects built ahead of the one being written, at most: beyond its own
// text a reply holds a few projects' worth, however big the office.
constexpr std::size_t kAhead = 16;

// One reply's walk over the projects, shared by the caller and the helpers.
// Each project is built on a reader of its own in one read transaction and
// written as its own text; the caller puts the texts in project order.
struct Walk {
  Walk(AppState& s, Day d, TrackingLoader l, std::vector<PhoneProjectHead> h)
      : state(s), day(d), load(l), heads(std::move(h)), built(heads.size()) {}

  AppState& state;
  const Day day;
  const TrackingLoader load;
  const std::vector<PhoneProjectHead> heads;

  // A project's text; none when its view could not be built (left out).
  struct Built {
    bool done = false;
    std::optional<std::string> text;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Built> built;  // by place in heads
  std::size_t next = 0;      // first project nobody has taken
  std::size_t written = 0;   // projects the caller has put in the reply
  std::size_t running = 0;   // projects being built now
  bool stopped = false;      // nothing more is taken
  std::optional<std::string> error;
  std::exception_ptr thrown;
};

// One project's text in the reply, none when its view cannot be built. The
// view comes from one read transaction: a change committed meanwhile is in
// it whole or not at all. Nothing is written; the transaction ends with a
// commit, since a rollback would tell the connection that anything may have
// changed and drop what it keeps (the calendars and villa models).
Result<std::optional<std::string>> project_text(Walk& walk, const PhoneProjectHead& head) {
  std::optional<MobileProject> project;
  {
    ORVEL_ASSIGN(ReadDb db, read_db(walk.state));
    ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
    project = mobile_project(*db, head, walk.day, walk.load);
    ORVEL_TRY(tx.commit());
  }
  if (!project) return std::optional<std::string>{};
  json::Writer writer({.sorted = true});
  json::write(writer, *project);
  return std::optional<std::string>{writer.take()};
}

// Takes the next project, when one is left and the writer is not too far
// behind, and builds it outside the lock; false when there was none to take.
bool build_next(Walk& walk, std::unique_lock<std::mutex>& lock) {
  if (walk.stopped || walk.next >= walk.heads.size() || walk.next >= walk.written + kAhead)
    return false;
  const std::size_t at = walk.next++;
  ++walk.running;
  lock.unlock();
  Result<std::optional<std::string>> text = std::optional<std::string>{};
  std::exception_ptr thrown;
  try {
    text = project_text(walk, walk.heads[at]);
  } catch (...) {
    thrown = std::current_exception();
  }
  lock.lock();
  --walk.running;
  if (thrown || !text) {
    // The first failure ends the walk; the caller hands it on.
    if (!walk.stopped) {
      walk.thrown = thrown;
      if (!thrown) walk.error = std::move(text).error();
    }
    walk.stopped = true;
  } else {
    walk.built[at] = {true, std::move(*text)};
  }
  walk.changed.notify_all();
  return true;
}

// A helper's share of a walk: projects while any are left to take.
void help(Walk& walk) {
  std::unique_lock lock(walk.mutex);
  while (!walk.stopped && walk.next < walk.heads.size())
    if (!build_next(walk, lock)) walk.changed.wait(lock);
}

// Threads that help every reply build its projects: a fixed few for the
// whole program, started on the first reply, so the number of threads never
// follows the number of phones asking. They are never stopped: they wait
// for work until the program ends.
class Helpers {
 public:
  explicit Helpers(std::size_t count) : count_(count) {
    for (std::size_t i = 0; i < count; ++i) std::thread([this] { run(); }).detach();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Asks every helper to join WALK once it is free.
  void offer(const std::shared_ptr<Walk>& walk) {
    if (count_ == 0) return;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < count_; ++i) queue_.push_back(walk);
    }
    wake_.notify_all();
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::shared_ptr<Walk> walk;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        walk = std::move(queue_.front());
        queue_.pop_front();
      }
      help(*walk);
    }
  }

  std::size_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Walk>> queue_;
};

// Made once and never destroyed, so that the end of the program never waits
// on a helper still inside a walk.
Helpers& helpers() {
  static Helpers* instance = new Helpers(builders() - 1);
  return *instance;
}

// Ends a walk however the caller leaves it: nothing more is taken, and the
// projects being built are waited for, so no helper reads on for a reply
// that is gone.
class WalkEnd {
 public:
  explicit WalkEnd(Walk& walk) : walk_(walk) {}
  WalkEnd(const WalkEnd&) = delete;
  WalkEnd& operator=(const WalkEnd&) = delete;
  ~WalkEnd() {
    std::unique_lock lock(walk_.mutex);
    walk_.stopped = true;
    walk_.changed.notify_all();
    walk_.changed.wait(lock, [&] { return walk_.running == 0; });
  }

 private:
  Walk& walk_;
};

// The text of the project at AT, built here when nobody has taken it yet;
// none when it is left out.
Result<std::optional<std::string>> take_built(Walk& walk, std::size_t at) {
  std::unique_lock lock(walk.mutex);
  while (!walk.built[at].done) {
    if (walk.thrown) std::rethrow_exception(walk.thrown);
    if (walk.error) return fail(*walk.error);
    if (!build_next(walk, lock)) walk.changed.wait(lock);
  }
  std::optional<std::string> text = std::move(walk.built[at].text);
  walk.built[at].text.reset();
  ++walk.written;
  walk.changed.notify_all();
  return text;
}

}  // namespace

Result<std::string> site_data_body(AppState& state, Day day, bool gzip, TrackingLoader load) {
  std::vector<PhoneProjectHead> heads;
  // Read on a reader beside the writer: another user's change neither waits
  // for the list nor holds it up.
  {
    ORVEL_ASSIGN(ReadDb db, read_db(state));
    ORVEL_ASSIGN(heads, phone_project_heads(*db));
  }
  const std::size_t count = heads.size();
  auto walk = std::make_shared<Walk>(state, day, load, std::move(heads));
  WalkEnd end(*walk);
  if (count > 1) helpers().offer(walk);

  // Plain text is written straight into the reply; compressed text passes
  // through in the writer's pieces.
  std::unique_ptr<Gzip> packer = gzip ? std::make_unique<Gzip>() : nullptr;
  json::Writer::Sink sink;
  if (packer) sink = [&](std::string_view piece) { packer->add(piece); };
  json::Writer writer({.sorted = true}, std::move(sink));
  writer.begin_object();
  writer.key("projects");
  writer.begin_array();
  bool sized = gzip;
  for (std::size_t at = 0; at < count; ++at) {
    ORVEL_ASSIGN(std::optional<std::string> text, take_built(*walk, at));
    if (!text) continue;
    writer.raw(*text);
    if (!sized) {
      // Room for the rest at about the first one's size, so a big office's
      // reply is not copied over and over as it grows.
      std::string& out = writer.text();
      out.reserve(out.size() + out.size() * (count + count / 4));
      sized = true;
    }
  }
  writer.end_array();
  writer.end_object();
  if (!gzip) return writer.take();
  writer.flush();
  return packer->finish();
}

}  // namespace orvel::mobile
