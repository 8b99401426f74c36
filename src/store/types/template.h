// The company template's versions, views, draft differences and impact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"

namespace orvel {

// TemplateOverview lists the versions, and TemplateView adds the activities and relations of one
// version to the same TemplateInfo. The views are plain copies of values, so changing one does not
// change a stored template.
struct TemplateInfo {
  int64_t id = 0;
  std::string name;
  int64_t version = 0;
  // Text and not an enum, so the compiler will not catch a misspelt status.
  std::string status;  // "draft", "published" or "archived"
  std::string created_at;
  int64_t projects = 0;
};

// The draft and the published version are named by id, to be looked up in templates through
// TemplateInfo::id.
struct TemplateOverview {
  std::vector<TemplateInfo> templates;
  // Empty when there is no draft. published_id is a plain number instead, starting at 0, so the
  // two need different tests.
  std::optional<int64_t> draft_id;
  int64_t published_id = 0;
};

// The durations are fractional here, whereas ModelImpact counts whole days, so the two cannot be
// compared digit for digit.
struct TemplateActivityView {
  std::string act_id;
  std::string name;
  std::string wbs;
  std::string phase;
  std::string department;
  std::string executor;
  double dur_default = 0;
  // The three values come together or not at all: one test of the optional covers the whole array.
  std::optional<std::array<double, 3>> dur_basement;
  // Unlike dur_basement, the array is always there and its entries can be empty one by one, so
  // 2.5, nothing, 4 is a valid content. Test the entry before reading it.
  std::array<std::optional<double>, 3> dur_roof;
  bool scales = false;
  // A flag on a row that is still in the list, so code that counts or sums activities must decide
  // whether to skip such rows.
  bool cancelled = false;
};

// Carries a seq of its own, so two relations between the same pair of activities can still be told
// apart.
struct TemplateRelationView {
  int64_t seq = 0;
  std::string pred;
  std::string succ;
  std::string kind;
  int64_t lag = 0;
  // As with a cancelled activity, the relation stays in the list with its kind and lag, so
  // clearing the flag brings it back unchanged.
  bool disabled = false;
};

// Relations name their ends by text, to be matched with TemplateActivityView::act_id. The type
// does not check that both ends are in activities.
struct TemplateView {
  TemplateInfo info;
  std::vector<TemplateActivityView> activities;
  std::vector<TemplateRelationView> relations;
};

// The villa model (drawing-derived description of the house) of a project.
struct VillaModelRecord {
  std::string name;
  std::string imported_at;
  bool inherited = false;
  json::Value model;
};

// A saved mapping of drawing layers.
struct DxfTemplate {
  std::string name;
  json::Value map;
  std::string updated_at;
};

// One value that differs between the draft and the published template.
struct DraftChange {
  std::string what;  // "activity" or "relation"
  std::string id;
  std::string field;
  std::string old_value;  // JSON key "old"
  std::string new_value;  // JSON key "new"
};

// The draft's effect on one villa model's schedule length.
struct ModelImpact {
  uint64_t model_idx = 0;
  std::string model;
  int64_t current_days = 0;
  int64_t draft_days = 0;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(VillaModelRecord, field("name", &T::name), field("imported_at", &T::imported_at),
                  field("inherited", &T::inherited), field("model", &T::model))
ORVEL_JSON_RECORD(DxfTemplate, field("name", &T::name), field("map", &T::map),
                  field("updated_at", &T::updated_at))
ORVEL_JSON_RECORD(TemplateInfo, field("id", &T::id), field("name", &T::name),
                  field("version", &T::version), field("status", &T::status),
                  field("created_at", &T::created_at), field("projects", &T::projects))
ORVEL_JSON_RECORD(TemplateOverview, field("templates", &T::templates),
                  field("draft_id", &T::draft_id), field("published_id", &T::published_id))
ORVEL_JSON_RECORD(TemplateActivityView, field("act_id", &T::act_id), field("name", &T::name),
                  field("wbs", &T::wbs), field("phase", &T::phase),
                  field("department", &T::department), field("executor", &T::executor),
                  field("dur_default", &T::dur_default), field("dur_basement", &T::dur_basement),
                  field("dur_roof", &T::dur_roof), field("scales", &T::scales),
                  field("cancelled", &T::cancelled))
ORVEL_JSON_RECORD(TemplateRelationView, field("seq", &T::seq), field("pred", &T::pred),
                  field("succ", &T::succ), field("kind", &T::kind), field("lag", &T::lag),
                  field("disabled", &T::disabled))
ORVEL_JSON_RECORD(TemplateView, field("info", &T::info), field("activities", &T::activities),
                  field("relations", &T::relations))
ORVEL_JSON_RECORD(DraftChange, field("what", &T::what), field("id", &T::id),
                  field("field", &T::field), field("old", &T::old_value),
                  field("new", &T::new_value))
ORVEL_JSON_RECORD(ModelImpact, field("model_idx", &T::model_idx), field("model", &T::model),
                  field("current_days", &T::current_days), field("draft_days", &T::draft_days))

}  // namespace orvel
