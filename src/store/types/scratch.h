// The WBS and the view of a scratch project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// The tree is kept as a flat list in ScratchView: a node points to its parent by id, and an
// activity row points to its node the same way. A child with parent_id 7 hangs under the node
// whose id is 7, wherever the two stand in the list.
struct WbsNode {
  int64_t id = 0;
  // Empty for a node without a parent, so a top node is found by testing for a value and not by
  // comparing with 0.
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

// The schedule members from start to critical are optional, so a row can be shown before it has
// any dates.
struct ScratchActivityRow {
  std::string act_id;
  std::string name;
  // Refers to WbsNode::id. The wbs_code beside it is text for the same link, so both must change
  // when a row moves to another node.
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
  // Has three states. Testing the optional itself asks whether a value is there, so it is true
  // even for a stored false; read the value to learn if the activity is critical.
  std::optional<bool> critical;
};

// Links two activities by their text ids, so renaming an act_id must also update the relations
// that name it. The lag is signed and can hold a negative number.
struct ScratchRelation {
  std::string pred;
  std::string succ;
  std::string kind;
  int64_t lag = 0;
};

// The three lists refer to one another by id and hold no pointers, so the view can be copied or
// written as JSON as it stands.
struct ScratchView {
  int64_t project_id = 0;
  std::string code;
  std::string name;
  int64_t start = 0;
  // Optional, unlike start and finish, since a project may have no target.
  std::optional<int64_t> target;
  int64_t finish = 0;
  std::vector<WbsNode> wbs;
  std::vector<ScratchActivityRow> activities;
  std::vector<ScratchRelation> relations;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(WbsNode, field("id", &T::id), field("parent_id", &T::parent_id),
                  field("code", &T::code), field("full_code", &T::full_code),
                  field("name", &T::name), field("level", &T::level), field("sort", &T::sort),
                  field("activities", &T::activities),
                  field("total_activities", &T::total_activities))
ORVEL_JSON_RECORD(WbsDeleteInfo, field("nodes", &T::nodes), field("activities", &T::activities))
ORVEL_JSON_RECORD(ScratchActivityRow, field("act_id", &T::act_id), field("name", &T::name),
                  field("wbs_node", &T::wbs_node), field("wbs_code", &T::wbs_code),
                  field("dur", &T::dur), field("act_type", &T::act_type),
                  field("department", &T::department), field("notes", &T::notes),
                  field("cons_start", &T::cons_start), field("start", &T::start),
                  field("finish", &T::finish), field("total_float", &T::total_float),
                  field("critical", &T::critical))
ORVEL_JSON_RECORD(ScratchRelation, field("pred", &T::pred), field("succ", &T::succ),
                  field("kind", &T::kind), field("lag", &T::lag))
ORVEL_JSON_RECORD(ScratchView, field("project_id", &T::project_id), field("code", &T::code),
                  field("name", &T::name), field("start", &T::start), field("target", &T::target),
                  field("finish", &T::finish), field("wbs", &T::wbs),
                  field("activities", &T::activities), field("relations", &T::relations))

}  // namespace orvel
