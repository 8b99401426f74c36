// The company template's versions, views, draft differences and impact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct TemplateInfo {
  int64_t id = 0;
  std::string name;
  int64_t version = 0;
  std::string status;  // "draft", "published" or "archived"
  std::string created_at;
  int64_t projects = 0;
};

struct TemplateOverview {
  std::vector<TemplateInfo> templates;
  std::optional<int64_t> draft_id;
  int64_t published_id = 0;
};

struct TemplateActivityView {
  std::string act_id;
  std::string name;
  std::string wbs;
  std::string phase;
  std::string department;
  std::string executor;
  double dur_default = 0;
  std::optional<std::array<double, 3>> dur_basement;
  std::array<std::optional<double>, 3> dur_roof;
  bool scales = false;
  bool cancelled = false;
};

struct TemplateRelationView {
  int64_t seq = 0;
  std::string pred;
  std::string succ;
  std::string kind;
  int64_t lag = 0;
  bool disabled = false;
};

struct TemplateView {
  TemplateInfo info;
  std::vector<TemplateActivityView> activities;
  std::vector<TemplateRelationView> relations;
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

}  // namespace orvel
