#include "app/net/revision.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "app/net/office_state.h"
#include "core/lock.h"

namespace orvel::net {
namespace {

struct Changer {
  std::int64_t uid = 0;
  std::string by;
};

std::atomic<std::uint64_t> g_rev{0};

PoisonableLock<Changer>& last_changer() {
  static PoisonableLock<Changer> changer;
  return changer;
}

constexpr std::string_view kPrefixes[] = {
    "set_",      "add_",    "create_",  "delete_",  "remove_",    "save_",
    "update_",   "edit_",   "cancel_",  "scratch_", "wbs_",       "calendar_",
    "template_", "import_", "promote_", "rename_",  "duplicate_", "clear_"};

constexpr std::string_view kReadingTemplates[] = {"template_view", "template_diff",
                                                  "template_impact", "template_overview"};

constexpr std::string_view kNames[] = {
    "qa_save",           "finance_save",       "qa_photo_add",       "undo_redo",
    "qa_delete",         "qa_gate_set",        "mobile_pair",        "site_revert",
    "mobile_revoke",     "crew_caps_set",      "villa_model_import", "villa_model_delete",
    "villa_model_save",  "consultant_open",    "consultant_clear",   "hasr_open",
    "open_project_file", "calculate_project",  "restore_backup",     "resize_activity",
    "dxf_template_save", "dxf_template_delete"};

}  // namespace

void bump_sync_revision(std::int64_t uid, std::string_view by) {
  g_rev.fetch_add(1);
  if (auto changer = last_changer().lock()) {
    (*changer)->uid = uid;
    (*changer)->by = std::string(by);
  }
}

json::Value sync_rev_value() {
  Changer copy;
  if (auto changer = last_changer().lock()) copy = **changer;
  const std::uint64_t rev = g_rev.load();
  const bool live = read_office_server_state().running;
  json::Value out = json::Value::object();
  out.set("by", std::move(copy.by));
  out.set("live", live);
  out.set("rev", rev);
  out.set("uid", copy.uid);
  return out;
}

bool is_mutating_command(std::string_view name) {
  if (std::ranges::find(kNames, name) != std::end(kNames)) return true;
  const bool prefixed =
      std::ranges::any_of(kPrefixes, [&](std::string_view p) { return name.starts_with(p); });
  if (!prefixed || name.ends_with("_get") || name.ends_with("_status")) return false;
  return std::ranges::find(kReadingTemplates, name) == std::end(kReadingTemplates);
}

}  // namespace orvel::net
