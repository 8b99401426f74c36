// Test helper: a project's stored results and its schedule view must say what
// the engine says for the same template, model selection and calendar.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/sqlite.h"
#include "engine/cpm.h"
#include "engine/model.h"
#include "engine/model_schedule.h"
#include "store/schedule_view.h"

namespace orvel::testing {

// Checks prj_results row by row against `expected`, then the schedule view's
// rows, predecessor texts and WBS bands. Returns the view for further checks
// (none when it could not be loaded).
inline std::optional<ProjectSchedule> expect_matches_engine(sql::Connection& db, std::int64_t id,
                                                            const Template& tpl,
                                                            const ModelSelection& sel,
                                                            const ScheduleResult& expected) {
  std::map<std::string, CpmRow> want;
  for (const CpmRow& w : expected.rows) want[w.act_id] = w;

  // Stored rows are the engine's rows, field for field.
  auto st = sql::query(db,
                       "SELECT act_id,dur,es,ef,ls,lf,tf,critical,start,finish,late_start,"
                       "late_finish FROM prj_results WHERE project_id=?",
                       id);
  EXPECT_TRUE(st);
  if (!st) return std::nullopt;
  std::size_t stored = 0;
  auto read = sql::each_row(*st, [&](const sql::Statement& s) -> Status {
    ++stored;
    const CpmRow& w = want.at(s.text(0).value());
    EXPECT_EQ(s.i64(1).value(), w.dur);
    EXPECT_EQ(s.i64(2).value(), w.es);
    EXPECT_EQ(s.i64(3).value(), w.ef);
    EXPECT_EQ(s.i64(4).value(), w.ls);
    EXPECT_EQ(s.i64(5).value(), w.lf);
    EXPECT_EQ(s.i64(6).value(), w.tf);
    EXPECT_EQ(s.boolean(7).value(), w.critical);
    EXPECT_EQ(s.i64(8).value(), w.start);
    EXPECT_EQ(s.i64(9).value(), w.finish);
    EXPECT_EQ(s.i64(10).value(), w.late_start);
    EXPECT_EQ(s.i64(11).value(), w.late_finish);
    return ok();
  });
  EXPECT_TRUE(read) << read.error();
  EXPECT_EQ(stored, want.size());

  // The view lists the same rows with the predecessors the engine's logic gives.
  auto view = load_schedule(db, id);
  EXPECT_TRUE(view) << view.error();
  if (!view) return std::nullopt;
  EXPECT_EQ(view->project.id, id);
  EXPECT_EQ(view->project.activities, static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(view->project.finish, expected.finish);
  EXPECT_EQ(view->rows.size(), want.size());
  std::map<std::string, std::multiset<std::string>> preds;
  for (const Relation& rel : effective_relations(tpl))
    if (relation_applies(sel, rel) && want.contains(rel.pred) && want.contains(rel.succ))
      preds[rel.succ].insert(predecessor_text(rel));
  Day last_start = std::numeric_limits<Day>::min();
  std::set<std::string> wbs_in_rows;
  for (const ScheduleRow& row : view->rows) {
    const CpmRow& w = want.at(row.act_id);
    EXPECT_EQ(row.start, w.start);
    EXPECT_EQ(row.finish, w.finish);
    EXPECT_EQ(row.dur, w.dur);
    EXPECT_EQ(row.tf, w.tf);
    EXPECT_EQ(row.critical, w.critical);
    EXPECT_GE(row.start, last_start);
    last_start = row.start;
    EXPECT_EQ(std::multiset<std::string>(row.preds.begin(), row.preds.end()), preds[row.act_id])
        << row.act_id;
    wbs_in_rows.insert(row.wbs);
  }
  std::set<std::string> bands;
  for (const SchedulePhase& p : view->phases) bands.insert(p.wbs);
  EXPECT_EQ(bands, wbs_in_rows);
  return std::move(*view);
}

}  // namespace orvel::testing
