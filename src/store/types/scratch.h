// The WBS and the view of a scratch project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct WbsNode {
  int64_t id = 0;
  std::optional<int64_t> parent_id;
  std::string code;
  std::string full_code;
  std::string name;
  uint64_t level = 0;
  int64_t sort = 0;
  int64_t activities = 0;
  int64_t total_activities = 0;
};

// What deleting a WBS node would remove.
struct WbsDeleteInfo {
  int64_t nodes = 0;
  int64_t activities = 0;
};

struct ScratchActivityRow {
  std::string act_id;
  std::string name;
  int64_t wbs_node = 0;
  std::string wbs_code;
  int64_t dur = 0;
  std::string act_type;
  std::optional<std::string> department;
  std::optional<std::string> notes;
  std::optional<int64_t> cons_start;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::optional<int64_t> total_float;
  std::optional<bool> critical;
};

struct ScratchRelation {
  std::string pred;
  std::string succ;
  std::string kind;
  int64_t lag = 0;
};

struct ScratchView {
  int64_t project_id = 0;
  std::string code;
  std::string name;
  int64_t start = 0;
  std::optional<int64_t> target;
  int64_t finish = 0;
  std::vector<WbsNode> wbs;
  std::vector<ScratchActivityRow> activities;
  std::vector<ScratchRelation> relations;
};

}  // namespace orvel
