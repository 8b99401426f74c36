// Site-office records: reports, QA inspections, finance, the consultant's
// programme and the catch-up options of a late project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct ReportCode {
  int64_t seq = 0;
  std::string code;
};

struct QaItem {
  std::string text;
  std::string result;  // "", "ok", "fail" or "na"
  std::optional<std::string> note;
};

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

struct Party {
  int64_t seq = 0;
  std::string dir;  // "in" or "out"
  std::string name;
  double amount = 0;
};

struct Payment {
  int64_t seq = 0;
  int64_t party_seq = 0;
  std::string name;
  double pct = 0;
  std::optional<std::string> trigger_act;
  std::optional<int64_t> paid_date;
  std::optional<double> paid_amount;
  std::optional<std::string> note;
};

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
  std::optional<double> pct;
  std::optional<int64_t> tf;
  bool critical = false;
};

struct ConsultantSchedule {
  std::string source;  // "xer", "xml" or "xlsx"
  std::string file;
  std::string project;
  std::optional<int64_t> data_date;
  std::vector<CAct> acts;
  std::string imported_at;
};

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

}  // namespace orvel
