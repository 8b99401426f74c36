// Result records that only commands produce: program and update status,
// the QA catalogue, file-open results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "store/types/exchange.h"

namespace orvel {

// The result of `app_info` (the page's route only).
struct AppInfo {
  std::string name;
  std::string version;
  std::string engine;
  int64_t db_schema = 0;
  std::string db_path;
};

// One inspection kind of the fixed QA catalogue.
struct QaKind {
  std::string key;
  std::string title;
  std::vector<std::string> keywords;
  std::vector<std::string> items;
};

struct QaKinds {
  std::vector<QaKind> kinds;
  std::vector<std::string> skip;
};

// An update package's description of itself.
struct UpdateManifest {
  std::string kind;
  std::string version;
  std::string released;
  std::string setup;
  std::string sha256;
  uint64_t size = 0;
  std::string notes;
};

struct UpdateCheck {
  std::string current;
  std::string dir;
  std::optional<UpdateManifest> found;
  std::vector<std::string> rejected;
};

struct HxOpenResult {
  std::string path;
  HxPreview preview;
};

struct ProjectFileOpenResult {
  std::string path;
  ProjectFilePreview preview;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(AppInfo, field("name", &T::name), field("version", &T::version),
                  field("engine", &T::engine), field("db_schema", &T::db_schema),
                  field("db_path", &T::db_path))
ORVEL_JSON_RECORD(QaKind, field("key", &T::key), field("title", &T::title),
                  field("keywords", &T::keywords), field("items", &T::items))
ORVEL_JSON_RECORD(QaKinds, field("kinds", &T::kinds), field("skip", &T::skip))
ORVEL_JSON_RECORD(UpdateManifest, field("kind", &T::kind), field("version", &T::version),
                  field("released", &T::released), field("setup", &T::setup),
                  field("sha256", &T::sha256), field("size", &T::size),
                  defaulted("notes", &T::notes))
ORVEL_JSON_RECORD(UpdateCheck, field("current", &T::current), field("dir", &T::dir),
                  field("found", &T::found), field("rejected", &T::rejected))
ORVEL_JSON_RECORD(HxOpenResult, field("path", &T::path), field("preview", &T::preview))
ORVEL_JSON_RECORD(ProjectFileOpenResult, field("path", &T::path), field("preview", &T::preview))

}  // namespace orvel
