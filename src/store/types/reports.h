// Owner reports: the stored list, one report in full, a new report and its code.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/record.h"
#include "core/json/value.h"

namespace orvel {

// One stored report as the report list shows it.
struct ReportSummary {
  int64_t id = 0;
  std::string kind;
  int64_t seq = 0;
  std::string code;
  int64_t period_from = 0;
  int64_t period_to = 0;
  int64_t data_date = 0;
  std::string created_at;
  json::Value header;  // null when the stored text is not valid JSON
  json::Value kpi;
  uint64_t photos = 0;
};

// One stored report in full.
struct ReportDetail : ReportSummary {
  json::Value snapshot;
  json::Value photos_data;
};

// A progress report to be stored under the next report code.
struct NewReport {
  std::string kind;
  int64_t period_from = 0;
  int64_t period_to = 0;
  int64_t data_date = 0;
  json::Value header;
  json::Value kpi;
  json::Value snapshot;
  json::Value photos;
};

struct ReportCode {
  int64_t seq = 0;
  std::string code;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(ReportSummary, field("id", &T::id), field("kind", &T::kind),
                  field("seq", &T::seq), field("code", &T::code),
                  field("period_from", &T::period_from), field("period_to", &T::period_to),
                  field("data_date", &T::data_date), field("created_at", &T::created_at),
                  field("header", &T::header), field("kpi", &T::kpi), field("photos", &T::photos))
ORVEL_JSON_RECORD(ReportDetail, field("id", &T::id), field("kind", &T::kind), field("seq", &T::seq),
                  field("code", &T::code), field("period_from", &T::period_from),
                  field("period_to", &T::period_to), field("data_date", &T::data_date),
                  field("created_at", &T::created_at), field("header", &T::header),
                  field("kpi", &T::kpi), field("photos", &T::photos),
                  field("snapshot", &T::snapshot), field("photos_data", &T::photos_data))
ORVEL_JSON_RECORD(NewReport, defaulted("kind", &T::kind), defaulted("period_from", &T::period_from),
                  defaulted("period_to", &T::period_to), defaulted("data_date", &T::data_date),
                  defaulted("header", &T::header), defaulted("kpi", &T::kpi),
                  defaulted("snapshot", &T::snapshot), defaulted("photos", &T::photos))
ORVEL_JSON_RECORD(ReportCode, field("seq", &T::seq), field("code", &T::code))

}  // namespace orvel
