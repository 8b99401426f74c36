#include "app/mobile/site_data.h"

#include <zlib.h>

#include <memory>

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

}  // namespace

Result<std::string> site_data_body(AppState& state, Day day, bool gzip, TrackingLoader load) {
  std::vector<PhoneProjectHead> heads;
  // Read on a reader beside the writer: another user's change neither waits
  // for the list nor holds it up.
  {
    ORVEL_ASSIGN(ReadDb db, read_db(state));
    ORVEL_ASSIGN(heads, phone_project_heads(*db));
  }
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
  for (const PhoneProjectHead& head : heads) {
    std::optional<MobileProject> project;
    {
      ORVEL_ASSIGN(ReadDb db, read_db(state));
      project = mobile_project(*db, head, day, load);
    }
    if (!project) continue;
    json::write(writer, *project);
    if (!sized) {
      // Room for the rest at about the first one's size, so a big office's
      // reply is not copied over and over as it grows.
      std::string& text = writer.text();
      text.reserve(text.size() + text.size() * (heads.size() + heads.size() / 4));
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
