// Paired phones and the progress updates they send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// A revoked phone can still be represented as a row, through the flag, so code that lists devices
// must look at `revoked` and not take presence as permission.
struct MobileDevice {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> user_name;
  std::string created_at;
  // Absent is a distinct state from any time text, so a phone that has no recorded contact needs
  // no placeholder value.
  std::optional<std::string> last_seen;
  bool revoked = false;
};

// One progress update as stored.
struct SiteUpdateRow {
  // The same text id that SiteUpdateIn carries, which ties a stored row to the message sent by the
  // phone.
  std::string uid;
  int64_t project_id = 0;
  std::string project_code;
  std::string act_id;
  std::string act_name;
  std::optional<std::string> device;
  std::optional<std::string> user_name;
  std::string at;
  // Exists only in the stored row, whereas `at` is also in the phone's message. The two can
  // differ, for example when an update is sent some time after it was made.
  std::string received_at;
  // This, `start`, `finish` and `note` are each optional on their own. An update with only a note
  // leaves the other three absent, which is not the same as reporting 0.
  std::optional<double> pct;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::optional<std::string> note;
  std::vector<std::string> photos;
  // A flag on the row, so a reverted update can stay in the list with its values; totals or views
  // built from rows have to check it.
  bool reverted = false;
};

// One progress update as a phone sends it.
struct SiteUpdateIn {
  // A subset of SiteUpdateRow: the project code, activity name, device, user name, receipt time
  // and reverted flag are not members the phone can supply.
  std::string uid;
  int64_t project_id = 0;
  std::string act_id;
  std::string at;
  std::optional<double> pct;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::optional<std::string> note;
  // The one member a message may leave out; it then stays an empty list.
  std::vector<std::string> photos;
};

// One activity as a phone sees it.
struct MobileActivity {
  std::string id;
  std::string name;
  std::string dept;
  // `ps` and `pf` are plain numbers and so have no absent state, while `a_start` and `a_finish`
  // may be missing.
  int64_t ps = 0;
  int64_t pf = 0;
  std::optional<int64_t> a_start;
  std::optional<int64_t> a_finish;
  double actual = 0;
  bool critical = false;
  // Sent as a ready flag, as are `critical` and `done`, so the phone can show the state without
  // deriving it.
  bool late = false;
  bool done = false;
};

// Activities are nested here, so they carry no project id of their own. A SiteUpdateIn needs one,
// and it has to come from this record's `id`.
struct MobileProject {
  int64_t id = 0;
  std::string code;
  std::string name;
  int64_t data_date = 0;
  std::vector<MobileActivity> acts;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(MobileDevice, field("id", &T::id), field("name", &T::name),
                  field("user_name", &T::user_name), field("created_at", &T::created_at),
                  field("last_seen", &T::last_seen), field("revoked", &T::revoked))
ORVEL_JSON_RECORD(SiteUpdateRow, field("uid", &T::uid), field("project_id", &T::project_id),
                  field("project_code", &T::project_code), field("act_id", &T::act_id),
                  field("act_name", &T::act_name), field("device", &T::device),
                  field("user_name", &T::user_name), field("at", &T::at),
                  field("received_at", &T::received_at), field("pct", &T::pct),
                  field("start", &T::start), field("finish", &T::finish), field("note", &T::note),
                  field("photos", &T::photos), field("reverted", &T::reverted))
ORVEL_JSON_RECORD(SiteUpdateIn, field("uid", &T::uid), field("project_id", &T::project_id),
                  field("act_id", &T::act_id), field("at", &T::at), field("pct", &T::pct),
                  field("start", &T::start), field("finish", &T::finish), field("note", &T::note),
                  defaulted("photos", &T::photos))
ORVEL_JSON_RECORD(MobileActivity, field("id", &T::id), field("name", &T::name),
                  field("dept", &T::dept), field("ps", &T::ps), field("pf", &T::pf),
                  field("a_start", &T::a_start), field("a_finish", &T::a_finish),
                  field("actual", &T::actual), field("critical", &T::critical),
                  field("late", &T::late), field("done", &T::done))
ORVEL_JSON_RECORD(MobileProject, field("id", &T::id), field("code", &T::code),
                  field("name", &T::name), field("data_date", &T::data_date),
                  field("acts", &T::acts))

}  // namespace orvel
