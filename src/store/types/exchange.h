// Files written and read: exports, backups, project-file and take-off
// exchange previews.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/types/project.h"

namespace orvel {

struct ExportResult {
  std::string path;
  uint64_t lines = 0;
  std::string encoding;
};

struct BackupFile {
  std::string file;
  uint64_t size = 0;
  uint64_t modified = 0;
  std::string kind;  // "auto", "manual" or "before_restore"
};

struct RestoreResult {
  std::string safety_copy;
  int64_t projects = 0;
  int64_t users = 0;
};

// What a project file holds, shown before it is imported.
struct ProjectFilePreview {
  std::string code;
  std::string name;
  int64_t model_idx = 0;
  std::string model_name;
  uint64_t activities = 0;
  std::string exported;
  bool code_exists = false;
  std::string kind;
  std::optional<std::string> calendar_name;
  std::optional<std::string> calendar_match;
};

// The quantity take-off exchange file's plot, model, floors and project.
struct HxPlot {
  std::string company;
  std::string area;
  std::string suburb;
  std::string block;
  std::string plot_no;
  std::string street;
  std::string land_area;
};

struct HxModel {
  int64_t index = 0;
  std::string name;
  std::string basement;
  uint8_t floors = 0;
  std::string roof;
};

struct HxFloor {
  std::string name;
  std::string kind;
  std::optional<double> area_m2;
  std::optional<double> height_m;
};

struct HxProject {
  std::string code;
  std::string name;
  std::string client;
  std::string consultant;
  std::string contractor;
  HxPlot plot;
  std::optional<HxModel> model;
  std::vector<HxFloor> floors;
  std::string notes;
};

struct HxPreview {
  std::string from;
  std::string created;
  HxProject project;
  std::optional<int64_t> suggested_model;
  std::string suggested_reason;
  uint64_t activities = 0;
  uint64_t quantities = 0;
  PlotInfo plot;
};

}  // namespace orvel
