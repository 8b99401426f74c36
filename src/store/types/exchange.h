// Files written and read: exports, backups, project-file and take-off
// exchange previews.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "store/types/project.h"

namespace orvel {

// Describes the written file by its path; the content itself is not part of the result.
struct ExportResult {
  std::string path;
  uint64_t lines = 0;
  std::string encoding;
};

struct BackupFile {
  std::string file;
  uint64_t size = 0;
  // An unsigned number, unlike ProjectFilePreview::exported, which holds its time as text; the two
  // cannot be compared directly.
  uint64_t modified = 0;
  std::string kind;  // "auto", "manual" or "before_restore"
};

// `safety_copy` comes back with the counts, so the caller can tell the user which copy belongs to
// this restore.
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
  // Project codes are unique among all project rows, so a clash has to be known before the import
  // is attempted.
  bool code_exists = false;
  std::string kind;
  std::optional<std::string> calendar_name;
  // Separate from `calendar_name`, so a file can name a calendar for which there is no match.
  std::optional<std::string> calendar_match;
};

// The quantity take-off exchange file's plot, model, floors and project.
// The file may leave out any member (each keeps its default when read); the
// rest of the file's records are in store/types/hasr.h.
struct HxPlot {
  // Plain strings, so a missing member and an empty one both read as "". PlotInfo uses optionals
  // instead and has no place for `street` or `land_area`; those two are lost when a plot is turned
  // into that form.
  std::string company;
  std::string area;
  std::string suburb;
  std::string block;
  std::string plot_no;
  std::string street;
  // Kept as text, unlike the numeric HxFloor::area_m2.
  std::string land_area;
};

struct HxModel {
  // A missing index reads as 0 and cannot be told from a written 0.
  int64_t index = 0;
  std::string name;
  std::string basement;
  // Holds 0 to 255. A file that says 256 is out of range, which the reader treats as an error and
  // does not wrap to 0.
  uint8_t floors = 0;
  std::string roof;
};

struct HxFloor {
  std::string name;
  std::string kind;
  // Optional, so an area that was not given stays distinct from an area of 0; `height_m` works the
  // same way.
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
  // Absent means that the file names no model, which differs from an HxModel whose members all
  // kept their defaults.
  std::optional<HxModel> model;
  // Independent of HxModel::floors, which is only a number; nothing in these types makes the two
  // agree.
  std::vector<HxFloor> floors;
  std::string notes;
};

// Holds the file's project in full but only counts of its activities and quantities. The preview's
// own members are required when read as JSON; the leniency applies to the nested HxProject and
// what it contains.
struct HxPreview {
  std::string from;
  std::string created;
  HxProject project;
  // May be absent, so a caller has to cope with having no suggestion. It is kept apart from
  // `project.model`, which is what the file itself states.
  std::optional<int64_t> suggested_model;
  std::string suggested_reason;
  uint64_t activities = 0;
  uint64_t quantities = 0;
  // The plot in the application's own form, beside the file's form in `project.plot`.
  PlotInfo plot;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(ExportResult, field("path", &T::path), field("lines", &T::lines),
                  field("encoding", &T::encoding))
ORVEL_JSON_RECORD(BackupFile, field("file", &T::file), field("size", &T::size),
                  field("modified", &T::modified), field("kind", &T::kind))
ORVEL_JSON_RECORD(RestoreResult, field("safety_copy", &T::safety_copy),
                  field("projects", &T::projects), field("users", &T::users))
ORVEL_JSON_RECORD(ProjectFilePreview, field("code", &T::code), field("name", &T::name),
                  field("model_idx", &T::model_idx), field("model_name", &T::model_name),
                  field("activities", &T::activities), field("exported", &T::exported),
                  field("code_exists", &T::code_exists), field("kind", &T::kind),
                  field("calendar_name", &T::calendar_name),
                  field("calendar_match", &T::calendar_match))
ORVEL_JSON_RECORD(HxPlot, defaulted("company", &T::company), defaulted("area", &T::area),
                  defaulted("suburb", &T::suburb), defaulted("block", &T::block),
                  defaulted("plot_no", &T::plot_no), defaulted("street", &T::street),
                  defaulted("land_area", &T::land_area))
ORVEL_JSON_RECORD(HxModel, defaulted("index", &T::index), defaulted("name", &T::name),
                  defaulted("basement", &T::basement), defaulted("floors", &T::floors),
                  defaulted("roof", &T::roof))
ORVEL_JSON_RECORD(HxFloor, defaulted("name", &T::name), defaulted("kind", &T::kind),
                  defaulted("area_m2", &T::area_m2), defaulted("height_m", &T::height_m))
ORVEL_JSON_RECORD(HxProject, defaulted("code", &T::code), defaulted("name", &T::name),
                  defaulted("client", &T::client), defaulted("consultant", &T::consultant),
                  defaulted("contractor", &T::contractor), defaulted("plot", &T::plot),
                  defaulted("model", &T::model), defaulted("floors", &T::floors),
                  defaulted("notes", &T::notes))
ORVEL_JSON_RECORD(HxPreview, field("from", &T::from), field("created", &T::created),
                  field("project", &T::project), field("suggested_model", &T::suggested_model),
                  field("suggested_reason", &T::suggested_reason),
                  field("activities", &T::activities), field("quantities", &T::quantities),
                  field("plot", &T::plot))

}  // namespace orvel
