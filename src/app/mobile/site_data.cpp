#include "app/mobile/site_data.h"

#include <zlib.h>

#include "app/state.h"
#include "core/json/codec.h"

namespace orvel::mobile {
namespace {

// The text as it is produced, plain or as one gzip member.
class Output {
 public:
  explicit Output(bool gzip) : gzip_(gzip) {
    if (!gzip_) return;
    // Fastest level: a big office's list is tens of megabytes of JSON that
    // compresses well at any level; speed matters more here.
    deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~Output() {
    if (gzip_) deflateEnd(&z_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void add(std::string_view text) {
    if (!gzip_) {
      out_ += text;
      return;
    }
    deflate_from(text, Z_NO_FLUSH);
  }

  std::string finish() {
    if (gzip_) deflate_from({}, Z_FINISH);
    return std::move(out_);
  }

 private:
  void deflate_from(std::string_view text, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    do {
      const std::size_t at = out_.size();
      const std::size_t room = 64 * 1024 + text.size() / 4;
      out_.resize(at + room);
      z_.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
      z_.avail_out = static_cast<uInt>(room);
      const int rc = deflate(&z_, flush);
      out_.resize(at + room - z_.avail_out);
      if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) break;
    } while (z_.avail_in > 0 || z_.avail_out == 0 || flush == Z_FINISH);
  }

  bool gzip_;
  z_stream z_{};
  std::string out_;
};

}  // namespace

Result<std::string> site_data_body(AppState& state, Day day, bool gzip, TrackingLoader load) {
  std::vector<PhoneProjectHead> heads;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(heads, phone_project_heads(*db));
  }
  Output out(gzip);
  out.add(R"({"projects":[)");
  bool first = true;
  for (const PhoneProjectHead& head : heads) {
    std::optional<MobileProject> project;
    {
      ORVEL_ASSIGN(auto db, state.db.lock());
      project = mobile_project(*db, head, day, load);
    }
    if (!project) continue;
    if (!first) out.add(",");
    first = false;
    json::Writer writer({.sorted = true}, [&](std::string_view piece) { out.add(piece); });
    json::write(writer, *project);
    writer.flush();
  }
  out.add("]}");
  return out.finish();
}

}  // namespace orvel::mobile
