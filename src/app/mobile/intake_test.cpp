#include "app/mobile/intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/mobile/site_testing.h"
#include "app/net/server/revision.h"
#include "core/base64.h"
#include "core/failure_text.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "engine/calendar.h"
#include "store/progress.h"
#include "store/site_updates.h"

namespace orvel::mobile {
namespace {

namespace fs = std::filesystem;
using testing_support::SiteTest;

std::string jpeg(char fill = 'x', std::size_t n = 200) {
  return std::string("\xFF\xD8", 2) + std::string(n, fill) + std::string("\xFF\xD9", 2);
}

std::string data_url(std::string_view bytes, std::string_view type = "image/jpeg") {
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}

class Intake : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    paired_token(admin_.id);
    phone_ = PhoneOfToken{1, admin_.id};
  }

  fs::path folder() const { return data_dir() / "site_photos" / std::to_string(project_); }

  std::set<std::string> files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) out.insert(e.path().filename());
    return out;
  }

  // One update of activity A with these photo entries.
  std::string update(const std::string& uid, const std::vector<std::string>& photos,
                     std::int64_t project = 0, const std::string& pct = "0.5") {
    json::Value list = json::Value::array();
    for (const auto& p : photos) list.push_back(p);
    return R"({"uid":")" + uid + R"(","project_id":)" +
           std::to_string(project ? project : project_) +
           R"(,"act_id":"A","at":"2026-01-02 10:00","pct":)" + pct + R"(,"photos":)" +
           json::write(list) + "}";
  }

  Result<std::string> send(const std::vector<std::string>& updates, PhotoLedger* ledger = nullptr) {
    std::string body = R"({"updates":[)";
    for (std::size_t i = 0; i < updates.size(); ++i) body += (i ? "," : "") + updates[i];
    body += "]}";
    auto r = apply_site_updates(*app_, *state, phone_, body, ledger ? *ledger : ledger_);
    if (!r) return fail(r.error());
    return json::write(*r);
  }

  PhoneOfToken phone_;
  PhotoLedger ledger_;
};

TEST_F(Intake, PhotosAreKeptOnlyForUpdatesStoredNow) {
  const std::string photo = jpeg();
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p');
  std::vector<std::string> entries = {
      data_url(photo),                        // 0: stored
      "not base64!",                          // 1: not Base64
      data_url(std::string("\xFF\xD8", 2)),   // 2: too short
      data_url(png, "image/png"),             // 3: not a JPEG
      data_url(jpeg('y'), "image/png"),       // 4: a JPEG under another label
      "  " + base64_encode(jpeg('z')) + " ",  // 5: bare Base64
      data_url(std::string("\xFF\xD8", 2) + std::string(200, 'q')),  // 6: no end marker
  };
  // 7 to 12, 9 the same photo as 7; 12 is the 13th.
  for (char fill : {'a', 'b', 'a', 'c', 'd', 'e'}) entries.push_back(data_url(jpeg(fill)));
  const double before = net::sync_rev_value().find("rev")->to_double();
  auto r = send({update("a/b c", entries)});
  ASSERT_TRUE(r) << r.error();
  // Every photo is stored or named back: the office never takes 1 to 3,
  // and the 13th goes again on its own. A photo sent twice is kept once.
  EXPECT_EQ(*r, R"({"applied":1,"results":[{"new":true,"ok":true,"photos_error":")" +
                    std::string(kPhotosOverTwelve) + R"(","photos_left":[12],)" +
                    R"("photos_refused":[{"error":")" + std::string(kPhotoUnreadable) +
                    R"(","index":1},{"error":")" + std::string(kPhotoNotJpeg) +
                    R"(","index":2},{"error":")" + std::string(kPhotoNotJpeg) +
                    R"(","index":3}],"uid":"a/b c"}]})");
  EXPECT_EQ(files(), (std::set<std::string>{"abc_0.jpg", "abc_4.jpg", "abc_5.jpg", "abc_6.jpg",
                                            "abc_7.jpg", "abc_8.jpg", "abc_10.jpg", "abc_11.jpg"}));
  std::ifstream in(folder() / "abc_0.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), photo);
  {
    auto db = state->db.lock();
    auto st = sql::query(**db, "SELECT photos FROM site_updates WHERE uid='a/b c'");
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->text(0).value(),
              R"(["abc_0.jpg","abc_4.jpg","abc_5.jpg","abc_6.jpg","abc_7.jpg","abc_8.jpg",)"
              R"("abc_10.jpg","abc_11.jpg"])");
  }
  // The page hears of it and every view's revision moves.
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.events[0], (std::pair<std::string, std::string>{"site-updates", "1"}));
  EXPECT_GT(net::sync_rev_value().find("rev")->to_double(), before);
  EXPECT_EQ(net::sync_rev_value().find("by")->as_string(), kSiteChanger);

  // Sent again: answered as known, nothing written.
  auto again = send({update("a/b c", entries)});
  EXPECT_TRUE(again->starts_with(R"({"applied":0,"results":[{"new":false,"ok":true)")) << *again;
  EXPECT_EQ(files().size(), 8u);
  EXPECT_EQ(shell_.events.size(), 1u);
  // Sent again with another photo: that photo is added to the row.
  again = send({update("a/b c", {data_url(jpeg('n'))})});
  EXPECT_EQ(*again, R"({"applied":0,"results":[{"new":false,"ok":true,"uid":"a/b c"}]})");
  const auto listed = files();
  EXPECT_EQ(listed.size(), 9u);
  EXPECT_TRUE(std::ranges::any_of(
      listed, [](const std::string& n) { return n.starts_with("abc_0-") && n.size() == 26; }));
  EXPECT_EQ(shell_.events.size(), 1u);

  // Uids that clean to the same stem keep every photo, each under a name
  // of its own found at once: the stem's, then one no other photo has.
  auto twins = send({update("ab c", {data_url(jpeg('t'))}), update("a.bc", {data_url(jpeg('u'))}),
                     update("abc,", {data_url(jpeg('v'))})});
  ASSERT_TRUE(twins);
  std::set<std::string> other;
  for (const std::string& name : files()) {
    if (listed.contains(name)) continue;
    other.insert(name);
    EXPECT_TRUE(name.starts_with("abc_0-") && name.ends_with(".jpg") && name.size() == 26) << name;
  }
  EXPECT_EQ(other.size(), 3u);
  std::ifstream old(folder() / "abc_0.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), photo);
}

// An update sent again (its reply lost) is not stored again, but gets the
// photos its row lacks: never written, or gone from the disk. Photos that
// cannot be written now are named as left, never answered as kept.
TEST_F(Intake, AnUpdateSentAgainGetsThePhotosItsRowLacks) {
  const std::vector<std::string> three = {data_url(jpeg('a')), data_url(jpeg('b')),
                                          data_url(jpeg('c'))};
  auto bytes = [&](const std::string& name) {
    std::ifstream in(folder() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto row = [&] {
    auto db = state->db.lock();
    auto st = sql::query(**db,
                         "SELECT s.photos || ' ' || quote(p.pct) FROM site_updates s JOIN "
                         "prj_progress p ON p.project_id=s.project_id AND p.act_id=s.act_id "
                         "WHERE s.uid='u'");
    return st && st->step().value_or(false) ? st->text(0).value_or("") : std::string();
  };
  auto rev = [] { return net::sync_rev_value().find("rev")->to_double(); };
  // A file where the project's photo folder goes: no photo can be written.
  fs::create_directories(folder().parent_path());
  std::ofstream(folder()) << "x";
  const std::string why = std::string(kPhotosNotWritten) + ": " + system_failure_text(ENOTDIR);
  const std::string left = R"({"applied":0,"results":[{"new":false,"ok":true,"photos_error":")" +
                           why + R"(","photos_left":[0,1,2],"uid":"u"}]})";
  ASSERT_EQ(*send({update("u", three)}),
            R"({"applied":1,"results":[{"new":true,"ok":true,"photos_error":")" + why +
                R"(","photos_left":[0,1,2],"uid":"u"}]})");
  const auto events = shell_.events.size();
  double before = rev();
  EXPECT_EQ(*send({update("u", three)}), left);
  EXPECT_EQ(rev(), before);

  // The row's photos, name by name, as the disk holds them.
  auto row_bytes = [&] {
    auto db = state->db.lock();
    auto st = sql::query(**db, "SELECT photos FROM site_updates WHERE uid='u'");
    std::map<std::string, std::string> out;
    if (!st || !st->step().value_or(false)) return out;
    for (const auto& name : json::from_text<std::vector<std::string>>(st->text(0).value_or(""))
                                .value_or(std::vector<std::string>{}))
      out[name] = bytes(name);
    return out;
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    std::string pct;  // what the update sent again says
    bool written;
  } steps[] = {
      {"the folder can be made", [&] { fs::remove(folder()); }, "0.9", true},
      {"a photo gone from the disk", [&] { fs::remove(folder() / "u_1.jpg"); }, "0.5", true},
      {"every photo on the disk", [] {}, "0.5", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    std::map<std::string, fs::file_time_type> at;
    for (const std::string& f : files()) at[f] = fs::last_write_time(folder() / f);
    before = rev();
    EXPECT_EQ(*send({update("u", three, 0, step.pct)}),
              R"({"applied":0,"results":[{"new":false,"ok":true,"uid":"u"}]})");
    for (const auto& [f, t] : at) {
      EXPECT_EQ(fs::last_write_time(folder() / f), t) << f << " was written again";
    }
    // Each photo once in the row, byte for byte, and no file besides.
    const auto kept = row_bytes();
    std::multiset<std::string> photos;
    std::set<std::string> names;
    for (const auto& [name, b] : kept) {
      photos.insert(b);
      names.insert(name);
    }
    EXPECT_EQ(photos, (std::multiset<std::string>{jpeg('a'), jpeg('b'), jpeg('c')}));
    EXPECT_EQ(files(), names);
    // Its progress stays as it was stored; the photos move the revision.
    EXPECT_TRUE(row().ends_with("] 0.5")) << row();
    EXPECT_EQ(rev() > before, step.written);
    EXPECT_EQ(shell_.events.size(), events);
  }
  // The name of the photo gone from the disk is never another photo's.
  EXPECT_FALSE(fs::exists(folder() / "u_1.jpg"));
}

// Another phone's update under a stored uid is refused for that phone to
// send again under a uid of its own; the stored update and its photos stay
// as they are, and none of the other phone's photos is written.
TEST_F(Intake, AnotherPhonesUpdateUnderAStoredUidIsRefused) {
  ASSERT_TRUE(send({update("x", {}, 0, "0.05")}));
  paired_token(admin_.id, "a0112233445566778899aabbccddeeff00112233");
  const PhoneOfToken thief = phone_;
  phone_ = PhoneOfToken{2, admin_.id};
  auto r = send({update("x", {data_url(jpeg('p'))}, 0, "0.9"), update("y", {}, 0, "0.9")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r,
            R"({"applied":1,"results":[{"error":")" + std::string(kUidTaken) +
                R"(","ok":false,"uid":"x","uid_taken":true},{"new":true,"ok":true,"uid":"y"}]})");
  EXPECT_TRUE(files().empty());
  auto db = state->db.lock();
  EXPECT_EQ(sql::query_i64(**db, "SELECT device_id FROM site_updates WHERE uid='x'").value_or(0),
            thief.device_id);
}

TEST_F(Intake, RefusedUpdatesLeaveNoPhotoAndTheRestGoOn) {
  auto r = send({update("one", {data_url(jpeg())}), update("two", {data_url(jpeg())}, 999),
                 update("three", {data_url(jpeg())}, 0, "null"),
                 update("four", {data_url(jpeg())}, 0, "1.5")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"applied":2,"results":[{"new":true,"ok":true,"uid":"one"},)"
                R"({"error":"المشروع مش موجود","ok":false,"uid":"two"},)"
                R"({"new":true,"ok":true,"uid":"three"},)"
                R"({"error":"النسبة لازم تبقى من 0% لـ 100%","ok":false,"uid":"four"}]})");
  EXPECT_EQ(files(), (std::set<std::string>{"one_0.jpg", "three_0.jpg"}));
  EXPECT_FALSE(fs::exists(data_dir() / "site_photos" / "999" / "two_0.jpg"));
}

TEST_F(Intake, WholeBatchRefusals) {
  for (const char* body : {"", "{}", R"({"updates":[{"uid":"x"}]})", R"({"updates":[]} x)"}) {
    auto r = apply_site_updates(*app_, *state, phone_, body, ledger_);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with("بيانات غلط: ")) << r.error();
  }
  auto empty = apply_site_updates(*app_, *state, phone_, R"([[]])", ledger_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(json::write(*empty), R"({"applied":0,"results":[]})");
  EXPECT_TRUE(shell_.events.empty());
  // A refused update in the middle: the others are stored.
  auto mixed = send({update("m1", {}), update("m2", {}, 999), update("m3", {})});
  EXPECT_NE(mixed->find(R"("applied":2)"), std::string::npos) << *mixed;
  EXPECT_FALSE(fs::exists(data_dir() / "site_photos" / "999"));
  // A batch of more updates than one may hold stores none of them; one of
  // exactly that many is taken.
  std::vector<std::string> many;
  for (std::size_t i = 0; i <= kUpdatesPerBatch; ++i)
    many.push_back(update("n" + std::to_string(i), {}));
  auto over = send(many);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "التحديثات كتير قوي في المرة — أورفل بياخد لحد 500 تحديث في المرة");
  many.pop_back();
  auto full = send(many);
  ASSERT_TRUE(full) << full.error();
  EXPECT_NE(full->find(R"("applied":500)"), std::string::npos);
}

TEST_F(Intake, UpdatesTheStoreWouldRefuseWriteNoFolderAndNoPhoto) {
  auto raw = [&](const std::string& uid, const std::string& project, const std::string& days) {
    return R"({"uid":")" + uid + R"(","project_id":)" + project +
           R"(,"act_id":"A","at":"2026-01-02 10:00")" + days + R"(,"photos":[")" +
           data_url(jpeg()) + R"("]})";
  };
  const std::string id = std::to_string(project_);
  struct Case {
    std::string project;
    std::string days;
    std::string error;
  };
  const std::string missing(kUpdateProjectMissing);
  const std::string far = check_day(INT64_MAX).error();
  const Case cases[] = {
      {"-1", "", missing},
      {"0", "", missing},
      {"999999", "", missing},
      {"9223372036854775807", "", missing},
      {id, R"(,"start":9223372036854775807)", far},
      {id, R"(,"finish":-9223372036854775808)", check_day(INT64_MIN).error()},
      {id, R"(,"start":-693594)", check_day(-693594).error()},
      {id, R"(,"start":46000,"finish":45999)", std::string(kFinishBeforeStart)},
  };
  for (const Case& c : cases) {
    auto r = send({raw("u" + c.project, c.project, c.days)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"applied":0,"results":[{"error":")" + c.error + R"(","ok":false,"uid":"u)" +
                      c.project + R"("}]})");
    if (c.project != id) {
      EXPECT_FALSE(fs::exists(data_dir() / "site_photos" / c.project)) << c.project;
    }
  }
  EXPECT_TRUE(files().empty());
  // A finish after a start stored before passes; one before it does not.
  ASSERT_EQ(*send({raw("s", id, R"(,"start":46000)")}),
            R"({"applied":1,"results":[{"new":true,"ok":true,"uid":"s"}]})");
  EXPECT_NE(send({raw("f", id, R"(,"finish":45000)")})->find(kFinishBeforeStart),
            std::string::npos);
  EXPECT_EQ(*send({raw("g", id, R"(,"finish":46001)")}),
            R"({"applied":1,"results":[{"new":true,"ok":true,"uid":"g"}]})");
}

// An update with nothing to store (no progress, dates or note, and no photo
// kept) is refused for the phone to drop, its photos' reasons named: no
// row, no photo, no event, no revision. With a note, progress or a photo
// still to come, it is what it was.
TEST_F(Intake, AnUpdateThatCarriesNothingIsNeverStored) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p');
  const std::string short_jpeg = std::string("\xFF\xD8", 2) + std::string(97, 's');
  ASSERT_EQ(short_jpeg.size(), 99u);
  // Judged by its length alone: never decoded.
  const std::string too_big = "data:image/jpeg;base64,/9j/" + std::string(11'200'000, 'A');
  const auto raw = [](const std::string& uid, const std::string& more,
                      const std::vector<std::string>& photos) {
    json::Value list = json::Value::array();
    for (const auto& p : photos) list.push_back(p);
    return R"({"uid":")" + uid + R"(","project_id":PROJECT,"act_id":"A","at":"2026-01-02 10:00")" +
           more + R"(,"photos":)" + json::write(list) + "}";
  };
  const std::string refused_png =
      R"("photos_refused":[{"error":")" + std::string(kPhotoNotJpeg) + R"(","index":0}],)";
  const std::string nothing =
      R"("empty":true,"error":")" + std::string(kNothingToStore) + R"(","ok":false,)";
  struct Case {
    const char* what;
    std::string update;
    std::string result;  // the update's entry
    bool stored;
  } cases[] = {
      {"a PNG alone", raw("png", "", {data_url(png, "image/png")}),
       "{" + nothing + refused_png + R"("uid":"png"})", false},
      {"a JPEG of 99 bytes alone",
       raw("short", R"(,"pct":null,"note":null)", {data_url(short_jpeg)}),
       "{" + nothing + refused_png + R"("uid":"short"})", false},
      {"a photo over the bound and a blank note", raw("big", R"(,"note":" \n\t")", {too_big}),
       "{" + nothing + R"("photos_refused":[{"error":")" + std::string(kPhotoTooBig) +
           R"(","index":0}],"uid":"big"})",
       false},
      {"no photos", raw("none", "", {}), "{" + nothing + R"("uid":"none"})", false},
      // A note that shows no character is no note.
      {"a note of direction marks and fillers",
       raw("marks", R"(,"note":"\u200f\u2066\u3164\u2069\ufeff")", {}),
       "{" + nothing + R"("uid":"marks"})", false},
      {"a note and a PNG", raw("note", R"(,"note":"صب")", {data_url(png, "image/png")}),
       R"({"new":true,"ok":true,)" + refused_png + R"("uid":"note"})", true},
      {"a fraction of 0", raw("zero", R"(,"pct":0)", {}), R"({"new":true,"ok":true,"uid":"zero"})",
       true},
  };
  const std::string id = std::to_string(project_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string update = c.update;
    update.replace(update.find("PROJECT"), 7, id);
    const auto events = shell_.events.size();
    const double before = net::sync_rev_value().find("rev")->to_double();
    auto r = send({update});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"applied":)" + std::string(c.stored ? "1" : "0") + R"(,"results":[)" +
                      c.result + "]}");
    auto db = state->db.lock();
    const std::string uid = json::parse(c.result)->find("uid")->as_string();
    EXPECT_EQ(sql::query_i64(**db, "SELECT count(*) FROM site_updates WHERE uid=?", uid).value(),
              c.stored ? 1 : 0);
    EXPECT_EQ(shell_.events.size(), events + (c.stored ? 1 : 0));
    EXPECT_EQ(net::sync_rev_value().find("rev")->to_double() > before, c.stored);
  }
  EXPECT_FALSE(fs::exists(folder()));
  // Photos alone past the twelfth, none of the first twelve taken: still
  // no update. The thirteenth is named as left, and the refusal's words say
  // what the phone page does with it: it stays on the phone and is sent
  // again by itself; the user is not asked to send it.
  std::vector<std::string> thirteen(12, data_url(png, "image/png"));
  thirteen.push_back(data_url(jpeg()));
  auto r = send({update("over", thirteen, 0, "null")});
  ASSERT_TRUE(r) << r.error();
  const auto entry = json::parse(*r)->find("results")->as_array().at(0);
  EXPECT_FALSE(entry.find("empty"));
  EXPECT_FALSE(entry.find("ok")->as_bool());
  EXPECT_EQ(entry.find("error")->as_string(), kNothingInTheFirstTwelve);
  EXPECT_EQ(entry.find("photos_error")->as_string(), kNothingInTheFirstTwelve);
  for (const char* follows : {"فضلت على الموبايل", "هتتبعت تاني لوحدها"})
    EXPECT_NE(entry.find("error")->as_string().find(follows), std::string::npos) << follows;
  EXPECT_EQ(entry.find("error")->as_string().find("ابعتها"), std::string::npos);
  EXPECT_EQ(json::write(*entry.find("photos_left")), "[12]");
  EXPECT_EQ(entry.find("photos_refused")->as_array().size(), 12u);
}

// The photos written for an update that no row took (its row could not be
// written) are removed, and their bytes given back to the phone's day:
// the update sent again once the row can be written is stored with them.
TEST_F(Intake, PhotosNoRowTookAreRemoved) {
  const std::vector<std::string> two = {data_url(jpeg('a')), data_url(jpeg('b'))};
  // Room for the two photos today, and no more.
  PhotoLedger ledger(PhotoLimits{.per_phone_day = 2 * jpeg().size()});
  ASSERT_TRUE(send({update("known", {})}, &ledger));
  struct Case {
    const char* what;
    const char* trigger;  // what makes the row's write fail
    std::string uid;
    std::vector<std::string> photos;
  } cases[] = {
      {"a new update", "BEFORE INSERT ON site_updates", "fresh", two},
      {"photos added to a stored update", "BEFORE UPDATE ON site_updates", "known", two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto db = state->db.lock();
      ASSERT_TRUE(sql::execute(**db, std::string("CREATE TEMP TRIGGER broken ") + c.trigger +
                                         " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
    }
    auto r = send({update(c.uid, c.photos)}, &ledger);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->find("disk I/O error"), std::string::npos) << *r;
    EXPECT_TRUE(files().empty()) << *r;
    {
      auto db = state->db.lock();
      ASSERT_TRUE(sql::execute(**db, "DROP TRIGGER broken"));
    }
    r = send({update(c.uid, c.photos)}, &ledger);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->find("photos_left"), std::string::npos) << *r;
    EXPECT_EQ(files(), (std::set<std::string>{c.uid + "_0.jpg", c.uid + "_1.jpg"}));
    // Stored: the next case starts with an empty folder and a new day.
    auto db = state->db.lock();
    ASSERT_TRUE(sql::execute(**db, "DELETE FROM site_updates WHERE uid=?", c.uid));
    for (const std::string& f : files()) fs::remove(folder() / f);
    ledger.set(phone_.device_id, "", 0);
  }
}

TEST_F(Intake, TheServerStartSweepsPhotosWithoutTheirUpdate) {
  ASSERT_TRUE(send({update("kept", {data_url(jpeg())})}));
  const fs::path root = data_dir() / "site_photos";
  std::ofstream(folder() / "cut_0.jpg") << "orphan of a killed batch";
  std::ofstream(folder() / ".incoming-Ab12Cd") << "half written";
  fs::create_directories(root / "-1");
  fs::create_directories(root / "77");
  std::ofstream(root / "77" / "x_0.jpg") << "orphan";
  ASSERT_TRUE(start_site_server(*app_));
  EXPECT_EQ(files(), (std::set<std::string>{"kept_0.jpg"}));
  EXPECT_FALSE(fs::exists(root / "-1"));
  EXPECT_FALSE(fs::exists(root / "77"));
}

}  // namespace
}  // namespace orvel::mobile
