// Site-office records: reports, QA inspections, finance, the consultant's
// programme and the catch-up options of a late project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// One stored report as the report list shows it.
struct ReportSummary {
  // A separate number from seq. ReportCode pairs seq with the code and carries no id, so its seq
  // must not be used where a report id is expected.
  int64_t id = 0;
  std::string kind;
  int64_t seq = 0;
  std::string code;
  // The period and the data date are integers while created_at is text, so they cannot be compared
  // without a conversion. The type does not enforce that period_from comes before period_to.
  int64_t period_from = 0;
  int64_t period_to = 0;
  int64_t data_date = 0;
  std::string created_at;
  json::Value header;  // null when the stored text is not valid JSON
  // Held as free JSON like the header, so a new key inside it needs no change to this struct or to
  // its field list.
  json::Value kpi;
  // A plain number here. ReportDetail inherits this member, so its photo JSON goes under the
  // separate name photos_data, whereas NewReport uses photos for the JSON itself.
  uint64_t photos = 0;
};

// One stored report in full.
struct ReportDetail : ReportSummary {
  // The JSON list of ReportDetail repeats the inherited members by hand ahead of these two. A
  // member added to ReportSummary must go into both lists to appear in both forms.
  json::Value snapshot;
  json::Value photos_data;
};

// A progress report to be stored under the next report code.
struct NewReport {
  // There is no id, seq or code here, because the code is given out when the report is stored. The
  // members are defaulted in the JSON list, so a request may leave out period_from, for example,
  // and it reads as 0.
  std::string kind;
  int64_t period_from = 0;
  int64_t period_to = 0;
  int64_t data_date = 0;
  json::Value header;
  json::Value kpi;
  json::Value snapshot;
  json::Value photos;
};

// Pairs the sequence number with its text code, so that a caller can show the code without
// building it from the number.
struct ReportCode {
  int64_t seq = 0;
  std::string code;
};

// One checklist line, owned by the items vector of an Inspection. It has no key of its own, so its
// position in that vector is what tells two lines with the same text apart.
struct QaItem {
  std::string text;
  std::string result;  // "", "ok", "fail" or "na"
  std::optional<std::string> note;
};

// The act_id names the activity by its text id, and seq numbers the inspection itself. In the
// JSON, created_at and signed_at may be left out.
struct Inspection {
  int64_t seq = 0;
  std::string act_id;
  std::string kind;
  std::string status;  // "open", "passed" or "failed"
  std::vector<QaItem> items;
  std::vector<std::string> photos;
  std::optional<std::string> notes;
  std::optional<std::string> inspector;
  std::optional<std::string> consultant;
  std::string created_at;
  std::optional<std::string> signed_at;
};

// Payments refer to a party through seq and not through its place in the list, so reordering
// parties is harmless but renumbering them breaks the link.
struct Party {
  int64_t seq = 0;
  std::string dir;  // "in" or "out"
  std::string name;
  double amount = 0;
};

// A planned share and what was really paid sit side by side: pct has a value from the start, while
// paid_date and paid_amount stay empty until there is something to record.
struct Payment {
  int64_t seq = 0;
  // Matches Party::seq. A payment with party_seq 3 belongs to the party whose seq is 3, even if
  // that party stands first in the list.
  int64_t party_seq = 0;
  std::string name;
  double pct = 0;
  std::optional<std::string> trigger_act;
  std::optional<int64_t> paid_date;
  // Optional so that no recorded amount differs from an amount of 0. Testing the optional itself
  // is true for a stored 0.
  std::optional<double> paid_amount;
  std::optional<std::string> note;
};

// Two flat lists joined by Payment::party_seq. Removing a party does not remove its payments, so
// code that edits one list must keep the other in step.
struct Finance {
  std::vector<Party> parties;
  std::vector<Payment> payments;
};

// One activity of a consultant's programme.
struct CAct {
  std::string code;
  std::string name;
  int64_t start = 0;
  int64_t finish = 0;
  // Empty when there is no figure, which is not the same as 0 percent.
  std::optional<double> pct;
  std::optional<int64_t> tf;
  bool critical = false;
};

// The activities are owned by value together with the file they came from. The data_date can be
// missing, so readers need a path for a schedule without one.
struct ConsultantSchedule {
  std::string source;  // "xer", "xml" or "xlsx"
  std::string file;
  std::string project;
  std::optional<int64_t> data_date;
  std::vector<CAct> acts;
  std::string imported_at;
};

// Both kinds share this one struct, so new_dur, succ, succ_name and lag can be empty and must be
// tested before use.
struct RecoveryOption {
  std::string kind;  // "crash" or "parallel"
  std::string act;
  std::string act_name;
  int64_t old_dur = 0;
  std::optional<int64_t> new_dur;
  std::optional<std::string> succ;
  std::optional<std::string> succ_name;
  std::optional<int64_t> lag;
  int64_t saves = 0;
};

// Keeps the current finish beside plan_finish, so the gain can be read without recomputing: a
// finish of 120 and a plan_finish of 112 differ by 8.
struct RecoveryPlan {
  int64_t finish = 0;
  std::optional<int64_t> target;
  std::string target_kind;
  std::vector<RecoveryOption> options;
  std::vector<uint64_t> plan;
  int64_t plan_finish = 0;
  uint64_t critical = 0;
  uint64_t tried = 0;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(ReportSummary,
    field("id", &T::id), field("kind", &T::kind), field("seq", &T::seq), field("code", &T::code),
    field("period_from", &T::period_from), field("period_to", &T::period_to),
    field("data_date", &T::data_date), field("created_at", &T::created_at),
    field("header", &T::header), field("kpi", &T::kpi), field("photos", &T::photos))
ORVEL_JSON_RECORD(ReportDetail,
    field("id", &T::id), field("kind", &T::kind), field("seq", &T::seq), field("code", &T::code),
    field("period_from", &T::period_from), field("period_to", &T::period_to),
    field("data_date", &T::data_date), field("created_at", &T::created_at),
    field("header", &T::header), field("kpi", &T::kpi), field("photos", &T::photos),
    field("snapshot", &T::snapshot), field("photos_data", &T::photos_data))
ORVEL_JSON_RECORD(NewReport,
    defaulted("kind", &T::kind), defaulted("period_from", &T::period_from),
    defaulted("period_to", &T::period_to), defaulted("data_date", &T::data_date),
    defaulted("header", &T::header), defaulted("kpi", &T::kpi),
    defaulted("snapshot", &T::snapshot), defaulted("photos", &T::photos))
ORVEL_JSON_RECORD(ReportCode,
    field("seq", &T::seq), field("code", &T::code))
ORVEL_JSON_RECORD(QaItem,
    field("text", &T::text), field("result", &T::result), defaulted("note", &T::note))
ORVEL_JSON_RECORD(Inspection,
    field("seq", &T::seq), field("act_id", &T::act_id), field("kind", &T::kind),
    field("status", &T::status), field("items", &T::items), field("photos", &T::photos),
    field("notes", &T::notes), field("inspector", &T::inspector),
    field("consultant", &T::consultant), defaulted("created_at", &T::created_at),
    defaulted("signed_at", &T::signed_at))
ORVEL_JSON_RECORD(Party,
    field("seq", &T::seq), field("dir", &T::dir), field("name", &T::name),
    field("amount", &T::amount))
ORVEL_JSON_RECORD(Payment,
    field("seq", &T::seq), field("party_seq", &T::party_seq), field("name", &T::name),
    field("pct", &T::pct), field("trigger_act", &T::trigger_act),
    field("paid_date", &T::paid_date), field("paid_amount", &T::paid_amount),
    field("note", &T::note))
ORVEL_JSON_RECORD(Finance,
    field("parties", &T::parties), field("payments", &T::payments))
ORVEL_JSON_RECORD(CAct,
    field("code", &T::code), field("name", &T::name), field("start", &T::start),
    field("finish", &T::finish), field("pct", &T::pct), field("tf", &T::tf),
    field("critical", &T::critical))
ORVEL_JSON_RECORD(ConsultantSchedule,
    field("source", &T::source), field("file", &T::file), field("project", &T::project),
    field("data_date", &T::data_date), field("acts", &T::acts),
    field("imported_at", &T::imported_at))
ORVEL_JSON_RECORD(RecoveryOption,
    field("kind", &T::kind), field("act", &T::act), field("act_name", &T::act_name),
    field("old_dur", &T::old_dur), field("new_dur", &T::new_dur), field("succ", &T::succ),
    field("succ_name", &T::succ_name), field("lag", &T::lag), field("saves", &T::saves))
ORVEL_JSON_RECORD(RecoveryPlan,
    field("finish", &T::finish), field("target", &T::target),
    field("target_kind", &T::target_kind), field("options", &T::options),
    field("plan", &T::plan), field("plan_finish", &T::plan_finish),
    field("critical", &T::critical), field("tried", &T::tried))

}  // namespace orvel
