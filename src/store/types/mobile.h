// Paired phones and the progress updates they send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct MobileDevice {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> user_name;
  std::string created_at;
  std::optional<std::string> last_seen;
  bool revoked = false;
};

// One progress update as stored.
struct SiteUpdateRow {
  std::string uid;
  int64_t project_id = 0;
  std::string project_code;
  std::string act_id;
  std::string act_name;
  std::optional<std::string> device;
  std::optional<std::string> user_name;
  std::string at;
  std::string received_at;
  std::optional<double> pct;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::optional<std::string> note;
  std::vector<std::string> photos;
  bool reverted = false;
};

// One progress update as a phone sends it.
struct SiteUpdateIn {
  std::string uid;
  int64_t project_id = 0;
  std::string act_id;
  std::string at;
  std::optional<double> pct;
  std::optional<int64_t> start;
  std::optional<int64_t> finish;
  std::optional<std::string> note;
  std::vector<std::string> photos;
};

// One activity as a phone sees it.
struct MobileActivity {
  std::string id;
  std::string name;
  std::string dept;
  int64_t ps = 0;
  int64_t pf = 0;
  std::optional<int64_t> a_start;
  std::optional<int64_t> a_finish;
  double actual = 0;
  bool critical = false;
  bool late = false;
  bool done = false;
};

struct MobileProject {
  int64_t id = 0;
  std::string code;
  std::string name;
  int64_t data_date = 0;
  std::vector<MobileActivity> acts;
};

}  // namespace orvel
