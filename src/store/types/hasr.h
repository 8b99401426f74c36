// The quantity take-off exchange file (.ohx): one indented JSON document
// with the project, its schedule and the take-off quantities. The project's
// records (HxProject, HxPlot, HxModel, HxFloor) are in store/types/exchange.h.
//
// Reading is lenient by design: members come in any order, a missing member
// keeps its empty value, an unknown key is skipped, a record may also be an
// array of its values (shorter arrays leave the rest empty). A repeated key,
// a value of the wrong kind and a number out of its range are errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "store/types/exchange.h"

namespace orvel {

struct HxPhase {
  std::string wbs;
  std::string name;
  std::string start;   // YYYY-MM-DD
  std::string finish;  // YYYY-MM-DD
};

struct HxActivity {
  std::string id;
  std::string name;
  std::string wbs;
  std::string floor;
  std::string department;
  int64_t dur = 0;
  std::string start;
  std::string finish;
  bool critical = false;
};

struct HxSchedule {
  std::string start;
  std::string finish;
  std::string calendar;
  std::vector<uint8_t> weekend;  // weekday numbers, 0 Sunday ... 6 Saturday
  std::vector<HxPhase> phases;
  std::vector<HxActivity> activities;
};

struct HxQuantity {
  std::string code;
  std::string desc;
  std::string unit;
  std::string floor;
  std::string element;
  double net = 0;
  double gross = 0;
  std::optional<double> unit_price;
};

struct HxFile {
  std::string format;  // "orvel-hasr"
  uint32_t version = 0;
  std::string from;
  std::string app_version;
  std::string created;
  HxProject project;
  std::optional<HxSchedule> schedule;
  std::vector<HxQuantity> quantities;
  std::string currency;
};

// JSON field lists, in declaration order (the file's member order).
ORVEL_JSON_RECORD(HxPhase, defaulted("wbs", &T::wbs), defaulted("name", &T::name),
                  defaulted("start", &T::start), defaulted("finish", &T::finish))
ORVEL_JSON_RECORD(HxActivity, defaulted("id", &T::id), defaulted("name", &T::name),
                  defaulted("wbs", &T::wbs), defaulted("floor", &T::floor),
                  defaulted("department", &T::department), defaulted("dur", &T::dur),
                  defaulted("start", &T::start), defaulted("finish", &T::finish),
                  defaulted("critical", &T::critical))
ORVEL_JSON_RECORD(HxSchedule, defaulted("start", &T::start), defaulted("finish", &T::finish),
                  defaulted("calendar", &T::calendar), defaulted("weekend", &T::weekend),
                  defaulted("phases", &T::phases), defaulted("activities", &T::activities))
ORVEL_JSON_RECORD(HxQuantity, defaulted("code", &T::code), defaulted("desc", &T::desc),
                  defaulted("unit", &T::unit), defaulted("floor", &T::floor),
                  defaulted("element", &T::element), defaulted("net", &T::net),
                  defaulted("gross", &T::gross), defaulted("unit_price", &T::unit_price))
ORVEL_JSON_RECORD(HxFile, defaulted("format", &T::format), defaulted("version", &T::version),
                  defaulted("from", &T::from), defaulted("app_version", &T::app_version),
                  defaulted("created", &T::created), defaulted("project", &T::project),
                  defaulted("schedule", &T::schedule), defaulted("quantities", &T::quantities),
                  defaulted("currency", &T::currency))

}  // namespace orvel
