// A small project for the edit tests, written row by row: a template of
// seven activities (start, three tasks, two empty slots, finish) with a
// chain of four links, and one project copied from it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/sqlite.h"
#include "store/db.h"

namespace orvel::testing_edits {

// The id of the one project that fixture_db inserts; the two have to be changed together.
inline constexpr std::int64_t kProject = 1;

// ASSERT_TRUE returns from the function it stands in, so a failure marks the test as failed but
// the caller goes on with its next line. It also needs a function returning void, which is why
// this is a helper of its own.
inline void must(const Status& s) { ASSERT_TRUE(s.has_value()) << s.error(); }

inline void run(sql::Connection& db, const char* sql) { must(db.exec(sql)); }

// The inserts run parents first, because foreign keys are enforced on this connection. The
// project's activities and links are copied from the template by SELECT, so both sides start out
// equal and a later difference comes from the edit under test.
inline sql::Connection fixture_db() {
  auto db = open_database(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error();
  sql::Connection& c = *db;
  // The UPDATE has to follow the copy: it records the copied name, department and executor as the
  // originals. The links leave out origin, which takes its column default.
  Status s = c.exec(R"sql(
INSERT INTO models(idx,name,basement,floors,roof,enabled) VALUES (1,'M1',0,2,1,1);
INSERT INTO calendars(id,name) VALUES (1,'Default');
INSERT INTO templates(id,name,version,status) VALUES (1,'T',1,'published');
INSERT INTO tpl_activities(template_id,seq,act_id,name,kind,wbs,department,floor,executor,
  dur_default,scales,mask,keep_until_phase,roof_only,cancelled,slot,p6_task_id,p6_wbs_id,wbs_order)
VALUES
 (1,10,'A000','Start','Mile','P1',NULL,'GF',NULL,0,0,'111111111',1,0,0,0,1000,1,1),
 (1,20,'A100','Dig','Task','P1','Civil','GF','Crew A',5,1,'111111111',1,0,0,0,1001,1,1),
 (1,30,'A200','Footings','Task','P1','Civil','GF','Crew A',4.0,1,'111111111',1.5,0,0,0,1002,1,1),
 (1,40,'A300','Columns','Task','P2','Civil','1F','Crew B',6,1,'111111111',2,0,0,0,1003,2,2),
 (1,50,'N001','Empty slot 1','Task','P9',NULL,NULL,NULL,1,0,'000000000',9,0,0,1,1004,9,9),
 (1,60,'N002','Empty slot 2','Task','P9',NULL,NULL,NULL,1,0,'000000000',9,0,0,1,1005,9,9),
 (1,100,'A999','Finish','FinMile','P3',NULL,NULL,NULL,0,0,'111111111',3,0,0,0,1006,3,3);
INSERT INTO tpl_relations(template_id,seq,pred,succ,kind,lag,mask,roof_cond,disabled) VALUES
 (1,1,'A000','A100','FS',0,'111111111','',0),
 (1,2,'A100','A200','FS',0,'111111111','',0),
 (1,3,'A200','A300','SS',2,'111101111','R',0),
 (1,4,'A300','A999','FS',0,'111111111','',0);
INSERT INTO projects(id,code,name,model_idx,start_date,calendar_id,template_id,template_version)
  VALUES (1,'P-1','Villa',1,46000,1,1,1);
INSERT INTO prj_activities(project_id,seq,act_id,name,kind,wbs,department,floor,executor,
  dur_default,dur_none,dur_half,dur_full,dur_stair,dur_quarter,dur_halfroof,scales,mask,
  keep_until_phase,roof_only,cancelled,slot,p6_task_id,p6_wbs_id,wbs_order)
  SELECT 1,seq,act_id,name,kind,wbs,department,floor,executor,dur_default,dur_none,dur_half,
  dur_full,dur_stair,dur_quarter,dur_halfroof,scales,mask,keep_until_phase,roof_only,cancelled,
  slot,p6_task_id,p6_wbs_id,wbs_order FROM tpl_activities WHERE template_id=1;
UPDATE prj_activities SET orig_name=name,orig_department=department,orig_executor=executor;
INSERT INTO prj_relations(project_id,seq,pred,succ,kind,lag,mask,roof_cond,disabled)
  SELECT 1,seq,pred,succ,kind,lag,mask,roof_cond,disabled FROM tpl_relations WHERE template_id=1;
)sql");
  EXPECT_TRUE(s.has_value()) << s.error();
  // c refers to the connection inside db, so it must not be used once that has been moved out.
  return std::move(*db);
}

// One value of one row as text ("NULL" for none), for compact expectations.
inline std::string cell(sql::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.has_value()) << st.error();
  auto row = st->step();
  EXPECT_TRUE(row.has_value()) << row.error();
  // No row at all and a row holding NULL give different texts, so a test can tell a deleted row
  // from a cleared value.
  if (!*row) return "<no row>";
  sql::Value v = st->value(0);
  switch (sql::value_type(v)) {
    case sql::Type::Null:
      return "NULL";
    case sql::Type::Integer:
      return std::to_string(std::get<std::int64_t>(v));
    case sql::Type::Real:
      // std::to_string prints a real with six decimals: 1.5 reads "1.500000", and expectations
      // have to be written that way.
      return std::to_string(std::get<double>(v));
    case sql::Type::Text:
      return std::get<std::string>(v);
    case sql::Type::Blob:
      return "<blob>";
  }
  return "";
}

// All rows of a query, columns joined by '|' and rows by ';'.
inline std::string rows(sql::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.has_value()) << st.error();
  std::string out;
  // The rows (1, 'a') and (2, NULL) come out as "1|a;2|NULL", and a query without rows gives an
  // empty string. Order is up to the query, so one that can return several rows needs an ORDER BY
  // to compare reliably.
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row.has_value()) << row.error();
    // The error test comes first because a failed step has no value to read. After a failure,
    // already reported above, the rows collected so far are returned.
    if (!row.has_value() || !*row) break;
    if (!out.empty()) out += ';';
    for (int i = 0; i < st->column_count(); ++i) {
      if (i) out += '|';
      sql::Value v = st->value(i);
      switch (sql::value_type(v)) {
        case sql::Type::Null:
          out += "NULL";
          break;
        case sql::Type::Integer:
          out += std::to_string(std::get<std::int64_t>(v));
          break;
        case sql::Type::Real:
          out += std::to_string(std::get<double>(v));
          break;
        case sql::Type::Text:
          out += std::get<std::string>(v);
          break;
        case sql::Type::Blob:
          out += "<blob>";
          break;
      }
    }
  }
  return out;
}

}  // namespace orvel::testing_edits
