// Every payload record: the page's key order (declaration order), the office
// route's key order (ascending bytes) and a round trip through its reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/payload/drawing.h"
#include "app/payload/network.h"
#include "app/payload/results.h"
#include "app/payload/status.h"
#include "core/json/codec.h"
#include "core/json/parse.h"
#include "store/types/activity.h"
#include "store/types/calendar.h"
#include "store/types/consultant.h"
#include "store/types/exchange.h"
#include "store/types/finance.h"
#include "store/types/mobile.h"
#include "store/types/project.h"
#include "store/types/qa.h"
#include "store/types/recovery.h"
#include "store/types/reports.h"
#include "store/types/scratch.h"
#include "store/types/template.h"
#include "store/types/tracking.h"
#include "store/types/user.h"

namespace orvel {
namespace {

// Joins the keys of the outermost object with commas, in the order the parsed value holds them;
// {"b":1,"a":{"c":2}} gives "b,a", since a nested object adds only its own key. The check of the
// page's order therefore rests on the parser keeping members as they stand in the text. Text that
// does not parse, or is no object, comes back behind a marker, so the comparison fails and shows
// the reply instead of reading a value that is not there.
std::string top_keys(const std::string& text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return "not an object: " + text;
  std::string out;
  for (const json::Member& m : v->as_object()) out += (out.empty() ? "" : ",") + m.key;
  return out;
}

// Derives the office route's expected order from the declared one, so each table entry needs a
// single list. The keys are split first and then sorted as whole strings by their bytes:
// "project_id,code,old_finish,new_finish" becomes "code,new_finish,old_finish,project_id". A key
// that begins another one sorts before it, as "start" does before "start_phase".
std::string sorted_keys(std::string_view keys) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : keys) {
    if (c == ',') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // No comma follows the last key, so the loop leaves it in part; without this line it would be
  // missing from the expected order.
  parts.push_back(part);
  std::ranges::sort(parts);
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// One table row with the record's type erased: plain function pointers let records of unrelated
// types share one array. Nothing is computed until the test calls them, so a failure is reported
// inside the test under the record's name.
struct Golden {
  std::string_view name;
  std::string_view keys;  // declaration order, as the page receives them
  std::string (*page_keys)();
  std::string (*office_keys)();
  // Otherwise it holds the reader's error text, or "changed" when the record was read but is
  // written differently.
  std::string (*round_trip)();  // empty when the record reads back unchanged
};

// Builds the row for T from a value-initialized record, so T must be constructible from empty
// braces. That is enough to see the keys, because an empty optional is written as null and not
// left out. KEYS is typed by hand in the table and not taken from the declaration, which is what
// makes the comparison a real check of it.
template <class T>
Golden golden(std::string_view keys) {
  // The lambdas capture nothing, which is what lets them convert to the function pointers of
  // Golden; a capture of keys, for example, would not compile.
  return {json::detail::kRecordDecl<T>.name, keys,
          [] { return top_keys(payload::reply_text(T{})); },
          [] { return top_keys(json::write(payload::reply_value(T{}))); },
          []() -> std::string {
            // The two records are compared by their written text, so T needs no equality operator.
            // A difference that the text does not show goes unnoticed, and since the record holds
            // only its initial values, reading of filled fields is left to the case tables further
            // down.
            const T x{};
            auto back = json::from_value<T>(json::to_value(x));
            if (!back) return back.error();
            return json::to_text(*back) == json::to_text(x) ? "" : "changed";
          }};
}

// A field that is added, renamed or moved in a record must be changed here too, and a record
// without a row is not checked by the key order test. The alternatives of CalendarEdit are listed
// without "op", because that key is written by the surrounding CalendarEdit and not by the
// alternative itself. Records that extend another repeat its keys first: TrackingLine begins with
// the twelve keys of TrackStatus, and ReportDetail with those of ReportSummary.
const Golden kGolden[] = {
    golden<NewActivity>("name,wbs,department,executor,floor,dur,mask,after,before"),
    golden<ActivityEdit>("name,department,executor,dur_default,dur_basement,dur_roof"),
    golden<ScratchActivityInput>("act_id,name,wbs_node,dur,act_type,department,notes,cons_start"),
    golden<CalendarEdit::Weekend>("fri_sat"),
    golden<CalendarEdit::RamadanMode>("mode"),
    golden<CalendarEdit::SummerMode>("mode"),
    golden<CalendarEdit::Kind>("key,enabled"),
    golden<CalendarEdit::MoveOfficial>("key,date,new_date"),
    golden<CalendarEdit::RamadanPeriod>("start,new_start,days"),
    golden<CalendarEdit::AddEmergency>("date,name"),
    golden<CalendarEdit::RemoveEmergency>("date"),
    golden<HolidayKindView>("key,name,enabled,count"),
    golden<HolidayDayView>("date,name,key"),
    golden<RamadanPeriod>("start,days"),
    golden<CalendarView>("id,name,fri_sat,ramadan_mode,summer_mode,kinds,official,fixed,ramadan,"
                         "emergency,built,projects"),
    golden<ProjectCalendarChange>("project_id,code,old_finish,new_finish"),
    golden<CalendarListItem>("id,name,is_default,projects"),
    golden<CalendarEditResult>("view,recalc"),
    golden<ExportResult>("path,lines,encoding"),
    golden<BackupFile>("file,size,modified,kind"),
    golden<RestoreResult>("safety_copy,projects,users"),
    golden<ProjectFilePreview>("code,name,model_idx,model_name,activities,exported,code_exists,"
                               "kind,calendar_name,calendar_match"),
    golden<HxPlot>("company,area,suburb,block,plot_no,street,land_area"),
    golden<HxModel>("index,name,basement,floors,roof"),
    golden<HxFloor>("name,kind,area_m2,height_m"),
    golden<HxProject>("code,name,client,consultant,contractor,plot,model,floors,notes"),
    golden<HxPreview>(
        "from,created,project,suggested_model,suggested_reason,activities,quantities,plot"),
    golden<MobileDevice>("id,name,user_name,created_at,last_seen,revoked"),
    golden<SiteUpdateRow>("uid,project_id,project_code,act_id,act_name,device,user_name,at,"
                          "received_at,pct,start,finish,note,photos,reverted"),
    golden<SiteUpdateIn>("uid,project_id,act_id,at,pct,start,finish,note,photos"),
    golden<MobileActivity>("id,name,dept,ps,pf,a_start,a_finish,actual,critical,late,done"),
    golden<MobileProject>("id,code,name,data_date,acts"),
    golden<PlotInfo>("company,area,suburb,block,plot_no"),
    golden<NewProjectInput>(
        "code,name,client,model_idx,start,target,footing,start_phase,end_phase,plot"),
    golden<NewScratchInput>("code,name,client,start,target"),
    golden<CalcSummary>("project_id,activities,critical,duration_days,start,finish"),
    golden<EditResult>("message,calc"),
    golden<UndoState>("undo,redo"),
    golden<ProjectSummary>("id,code,name,client,model_idx,model_name,start,finish,activities,"
                           "critical,status,updated_at,start_phase,end_phase,plot,address,start_"
                           "date,target_date,footing_date,kind,calendar_id,scenario_of"),
    golden<SchedulePhase>("wbs,order,name"),
    golden<ScheduleRow>("act_id,name,wbs,department,executor,floor,dur,es,ef,start,finish,tf,"
                        "critical,manual,preds,bl_start,bl_finish"),
    golden<BaselineInfo>("id,name,data_date,start,finish,created_at,active,activities"),
    golden<ProjectSchedule>("project,phases,rows,baseline"),
    golden<PhaseChoice>("name,order"),
    golden<Milestone>("project_id,project_code,act_id,name,date,critical"),
    golden<ActivityChange>("act_id,name,wbs,dur"),
    golden<RelationChange>("seq,pred,succ,kind,lag,change"),
    golden<ProjectChanges>("added,cancelled,edited,relations"),
    golden<ModelChoice>("index,name"),
    golden<ReportSummary>(
        "id,kind,seq,code,period_from,period_to,data_date,created_at,header,kpi,photos"),
    golden<ReportDetail>("id,kind,seq,code,period_from,period_to,data_date,created_at,header,kpi,"
                         "photos,snapshot,photos_data"),
    golden<NewReport>("kind,period_from,period_to,data_date,header,kpi,snapshot,photos"),
    golden<ReportCode>("seq,code"),
    golden<QaItem>("text,result,note"),
    golden<Inspection>(
        "seq,act_id,kind,status,items,photos,notes,inspector,consultant,created_at,signed_at"),
    golden<Party>("seq,dir,name,amount"),
    golden<Payment>("seq,party_seq,name,pct,trigger_act,paid_date,paid_amount,note"),
    golden<Finance>("parties,payments"),
    golden<CAct>("code,name,start,finish,pct,tf,critical"),
    golden<ConsultantSchedule>("source,file,project,data_date,acts,imported_at"),
    golden<RecoveryOption>("kind,act,act_name,old_dur,new_dur,succ,succ_name,lag,saves"),
    golden<RecoveryPlan>("finish,target,target_kind,options,plan,plan_finish,critical,tried"),
    golden<WbsNode>("id,parent_id,code,full_code,name,level,sort,activities,total_activities"),
    golden<WbsDeleteInfo>("nodes,activities"),
    golden<ScratchActivityRow>("act_id,name,wbs_node,wbs_code,dur,act_type,department,notes,cons_"
                               "start,start,finish,total_float,critical"),
    golden<ScratchRelation>("pred,succ,kind,lag"),
    golden<ScratchView>("project_id,code,name,start,target,finish,wbs,activities,relations"),
    golden<VillaModelRecord>("name,imported_at,inherited,model"),
    golden<DxfTemplate>("name,map,updated_at"),
    golden<TemplateInfo>("id,name,version,status,created_at,projects"),
    golden<TemplateOverview>("templates,draft_id,published_id"),
    golden<TemplateActivityView>("act_id,name,wbs,phase,department,executor,dur_default,dur_"
                                 "basement,dur_roof,scales,cancelled"),
    golden<TemplateRelationView>("seq,pred,succ,kind,lag,disabled"),
    golden<TemplateView>("info,activities,relations"),
    golden<DraftChange>("what,id,field,old,new"),
    golden<ModelImpact>("model_idx,model,current_days,draft_days"),
    golden<User>("id,username,display_name,role"),
    golden<UserRow>("id,username,display_name,role,active,created_at,last_login"),
    golden<UserUpdate>("display_name,role,active"),
    golden<AppSettings>("company_name,p6_version,xer_encoding,auto_backup,backup_keep"),
    golden<SetupStatus>("needs_admin"),
    golden<DxfPoly>("l,c,p"),
    golden<DxfText>("l,x,y,h,s"),
    golden<DxfInsert>("l,b,x,y,bb"),
    golden<DxfDrawing>("file,units,layers,lines,polys,texts,circles,inserts,bbox,skipped"),
    golden<MobilePairResult>("url,svg,ips"),
    golden<SiteServerStatus>("enabled,port,urls,error"),
    golden<OfficeServerStatus>("enabled,port,urls,sessions,error"),
    golden<ClientLinkStatus>("server,name,paired,user"),
    golden<PairCode>("code,minutes"),
    golden<DiscoveredServer>("addr,name"),
    golden<Device>("id,name,key,created,last_seen"),
    golden<DeviceInfo>("id,name,created,last_seen"),
    golden<ForwardedCall>("cmd,args,rid,seq"),
    golden<OfficeLogin>("username,password"),
    golden<SiteBatch>("updates"),
    golden<AppInfo>("name,version,engine,db_schema,db_path"),
    golden<QaKind>("key,title,keywords,items"),
    golden<QaKinds>("kinds,skip"),
    golden<UpdateManifest>("kind,version,released,setup,sha256,size,notes"),
    golden<UpdateCheck>("current,dir,found,rejected"),
    golden<HxOpenResult>("path,preview"),
    golden<ProjectFileOpenResult>("path,preview"),
    golden<TrackStatus>("id,planned_start,planned_finish,dur,critical,started,implied_done,actual,"
                        "expected,status,delay,late"),
    golden<TrackingLine>(
        "id,planned_start,planned_finish,dur,critical,started,implied_done,"
        "actual,expected,status,delay,late,name,wbs,department,executor,floor,"
        "actual_start,actual_finish,pct,delay_cause,delay_note,bl_start,bl_finish"),
    golden<ProjectTracking>("data_date,lines,baseline"),
};

// The expectations do not stop the loop, so one run names each record that is out of step. The
// round trip goes through a JSON value and back, which proves that the reader accepts what the
// writer gives for an unfilled record, nulls included.
TEST(PayloadRecords, KeyOrdersOnBothRoutesAndRoundTrip) {
  for (const Golden& g : kGolden) {
    EXPECT_EQ(g.page_keys(), g.keys) << g.name;
    EXPECT_EQ(g.office_keys(), sorted_keys(g.keys)) << g.name;
    EXPECT_EQ(g.round_trip(), "") << g.name;
  }
}

// Reads a record the way both routes do and shows the outcome.
template <class T>
std::string read_as(std::string_view text) {
  // A mistyped case is reported as such, and cannot pass for a refusal by the reader, whose texts
  // begin with "err:".
  auto v = json::parse(text);
  if (!v) return "bad test json: " + v.error();
  // The same value is read twice: first as an lvalue, which has to stay intact for the next line,
  // then as a temporary copy that the reader is free to use up. Swapping the two for a move of the
  // original would leave nothing to compare against.
  auto kept = json::from_value<T>(*v);
  auto handed = json::from_value<T>(json::Value(*v));
  // The prefix keeps a written record and an error text apart. An accepted record is shown by
  // writing it again, so defaults that were filled in and keys that were ignored become visible in
  // the outcome.
  std::string a = kept ? "ok:" + json::to_text(*kept) : "err:" + kept.error();
  std::string b = handed ? "ok:" + json::to_text(*handed) : "err:" + handed.error();
  // Both readings must agree to the byte; if not, both are shown, and the text matches no expected
  // outcome because those begin with "ok:" or "err:".
  return a == b ? a : "routes differ: " + a + " / " + b;
}

// One input and the exact outcome read_as gives for it. The read pointer selects the record type,
// so a table can mix several. The outcome is a std::string and not a view because some are joined
// at run time, as with bare and kEmptyPlot, and a view of such a temporary would dangle.
struct ReadCase {
  std::string (*read)(std::string_view);
  std::string_view json;
  std::string outcome;
};

// What a PlotInfo with nothing set is written as. A project without a plot, a plot of {} and a
// PlotInfo read from [] all end up as this text.
constexpr std::string_view kEmptyPlot =
    R"({"company":null,"area":null,"suburb":null,"block":null,"plot_no":null})";

// Fixes the rules by which an object or an array becomes a project input, including the wording of
// each refusal, since the whole text is compared.
TEST(PayloadRecords, ProjectInputs) {
  // The shared outcome of four different inputs: an object with an unknown key, one with its keys
  // in another order and an empty plot, and an array cut short after its seventh element all mean
  // the same project as the bare three keys. The optional fields come out as null and the plot as
  // an object of nulls.
  const std::string bare =
      std::string(R"(ok:{"code":"P1","name":"N","client":null,"model_idx":3,)") +
      R"("start":null,"target":null,"footing":null,"start_phase":null,)" +
      R"("end_phase":null,"plot":)" + std::string(kEmptyPlot) + "}";
  // Present fields are read before absent ones are reported: {"name":5} fails on the 5 although
  // code is missing. The order of the input does not decide which fault is told, as
  // {"name":2,"code":1} fails on the 1. An array is stricter than an object: it needs the first
  // seven of the ten elements, nulls included, and only start_phase, end_phase and plot may be cut
  // off. PlotInfo takes any shorter array, but not a sixth element. Null is not the same as
  // absent: an absent plot is filled in, a null one is refused.
  const ReadCase cases[] = {
      {read_as<NewProjectInput>, R"({"code":"P1","name":"N","model_idx":3,"x":{"y":[]}})", bare},
      {read_as<NewProjectInput>, R"({"model_idx":3,"name":"N","code":"P1","plot":{}})", bare},
      {read_as<NewProjectInput>, R"({"code":"P1","name":"N","model_idx":3,"plot":null})",
       "err:invalid type: null, expected struct PlotInfo"},
      {read_as<NewProjectInput>, "{}", "err:missing field `code`"},
      {read_as<NewProjectInput>, R"({"Code":"P1","name":"N","model_idx":3})",
       "err:missing field `code`"},
      {read_as<NewProjectInput>, R"({"name":5})",
       "err:invalid type: integer `5`, expected a string"},
      {read_as<NewProjectInput>, R"({"name":2,"code":1})",
       "err:invalid type: integer `1`, expected a string"},
      {read_as<NewProjectInput>, R"({"code":"a","name":"b","model_idx":2.0})",
       "err:invalid type: floating point `2.0`, expected usize"},
      {read_as<NewProjectInput>, R"({"code":"a","name":"b","model_idx":-1})",
       "err:invalid value: integer `-1`, expected usize"},
      {read_as<NewProjectInput>, R"(["P1","N",null,3,null,null,null])", bare},
      {read_as<NewProjectInput>, R"(["P1","N",null,3])",
       "err:invalid length 4, expected struct NewProjectInput with 10 elements"},
      {read_as<NewProjectInput>, R"(["P1","N",null,3,null,null,null,null,null,{},1])",
       "err:invalid length 11, expected fewer elements in array"},
      {read_as<NewProjectInput>, R"("x")",
       "err:invalid type: string \"x\", expected struct NewProjectInput"},
      {read_as<NewScratchInput>, R"({"code":"a","name":"b"})", "err:missing field `start`"},
      {read_as<NewScratchInput>, R"({"code":"a","name":"b","start":null})",
       "err:invalid type: null, expected i64"},
      {read_as<NewScratchInput>, R"(["a","b",null,45000])",
       "err:invalid length 4, expected struct NewScratchInput with 5 elements"},
      {read_as<PlotInfo>, R"({"block":7})", "err:invalid type: integer `7`, expected a string"},
      {read_as<PlotInfo>, R"(["c","a"])",
       R"(ok:{"company":"c","area":"a","suburb":null,"block":null,"plot_no":null})"},
      {read_as<PlotInfo>, "[]", "ok:" + std::string(kEmptyPlot)},
      {read_as<PlotInfo>, R"([null,null,null,null,null,null])",
       "err:invalid length 6, expected fewer elements in array"},
      {read_as<PlotInfo>, R"({"street":"x","block":"7"})",
       R"(ok:{"company":null,"area":null,"suburb":null,"block":"7","plot_no":null})"},
  };
  // The input is added to the message because the cases have no names and would otherwise be hard
  // to find in the table.
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

// Covers the step between integers and doubles and the two kinds of three-element lists that an
// activity carries.
TEST(PayloadRecords, ActivityInputs) {
  // A double takes an integer, so dur 3 comes back as 3.0, but an i64 does not take 5.0 even
  // though nothing would be lost. dur_roof must be present with three elements, each of which may
  // be null. dur_basement is the reverse: the list may be absent, but once given its elements must
  // be numbers, so [5,null,7] is refused. A list of two and one of four get different texts,
  // because the first runs out of elements and the second has some left over.
  const ReadCase cases[] = {
      {read_as<NewActivity>, R"({"name":"n","wbs":"w","dur":3})",
       R"(ok:{"name":"n","wbs":"w","department":null,"executor":null,"floor":null,"dur":3.0,)"
       R"("mask":null,"after":null,"before":null})"},
      {read_as<NewActivity>, R"({"name":"n","dur":3})", "err:missing field `wbs`"},
      {read_as<NewActivity>, R"({"name":"n","wbs":"w","dur":"3"})",
       "err:invalid type: string \"3\", expected f64"},
      {read_as<ActivityEdit>, R"({"name":"n","department":"","executor":"","dur_default":2})",
       "err:missing field `dur_roof`"},
      {read_as<ActivityEdit>,
       R"({"name":"n","department":"","executor":"","dur_default":2,"dur_roof":null})",
       "err:invalid type: null, expected an array of length 3"},
      {read_as<ActivityEdit>,
       R"({"name":"n","department":"d","executor":"e","dur_default":2,"dur_roof":[2,null,4]})",
       R"(ok:{"name":"n","department":"d","executor":"e","dur_default":2.0,"dur_basement":null,)"
       R"("dur_roof":[2.0,null,4.0]})"},
      {read_as<ActivityEdit>, R"({"dur_basement":[5,6]})",
       "err:invalid length 2, expected an array of length 3"},
      {read_as<ActivityEdit>, R"({"dur_basement":[5,6,7,8]})",
       "err:invalid length 4, expected fewer elements in array"},
      {read_as<ActivityEdit>, R"({"dur_basement":[5,null,7]})",
       "err:invalid type: null, expected f64"},
      {read_as<ScratchActivityInput>, R"({"dur":5.0})",
       "err:invalid type: floating point `5.0`, expected i64"},
      {read_as<ScratchActivityInput>, R"(["A1","n",1,5,"task",null,null])",
       "err:invalid length 7, expected struct ScratchActivityInput with 8 elements"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

// Here a value is one of several records, and "op" selects which one reads the remaining fields.
TEST(PayloadRecords, CalendarEdit) {
  // Variant names are matched by exact case, so "Weekend" is unknown. The text lists the eight
  // names in a fixed order, and a variant that is added or moved changes it.
  const std::string unknown =
      "err:unknown variant `Weekend`, expected one of `weekend`, `ramadan_mode`, "
      "`summer_mode`, `kind`, `move_official`, `ramadan_period`, `add_emergency`, "
      "`remove_emergency`";
  // The tag may stand anywhere in an object, and is written first again in the outcome; a key the
  // variant does not know, such as note, is ignored. In an array the tag must be the first element
  // and is not counted in the lengths: ["weekend"] has length 0, and ["weekend",true,1] has length
  // 2 where 1 is expected. An empty array is therefore told the same as {}, that op is missing.
  // The tag alone as a bare text is not accepted, not even a correct one.
  const ReadCase cases[] = {
      {read_as<CalendarEdit>, R"({"op":"weekend","fri_sat":true})",
       R"(ok:{"op":"weekend","fri_sat":true})"},
      {read_as<CalendarEdit>, R"({"fri_sat":false,"op":"weekend","note":[1,2]})",
       R"(ok:{"op":"weekend","fri_sat":false})"},
      {read_as<CalendarEdit>, R"(["weekend",true])", R"(ok:{"op":"weekend","fri_sat":true})"},
      {read_as<CalendarEdit>, R"({"op":"weekend","fri_sat":1})",
       "err:invalid type: integer `1`, expected a boolean"},
      {read_as<CalendarEdit>, R"({"op":"kind","key":"x"})", "err:missing field `enabled`"},
      {read_as<CalendarEdit>, R"({"op":"move_official"})", "err:missing field `key`"},
      {read_as<CalendarEdit>, R"({"op":"add_emergency","date":46000,"name":null})",
       R"(ok:{"op":"add_emergency","date":46000,"name":null})"},
      {read_as<CalendarEdit>, R"({"op":"add_emergency","name":"x"})", "err:missing field `date`"},
      {read_as<CalendarEdit>, R"({"op":"ramadan_period","start":1,"new_start":2,"days":-1})",
       "err:invalid value: integer `-1`, expected u32"},
      {read_as<CalendarEdit>, R"({"op":"ramadan_period","start":1,"new_start":2,"days":30.0})",
       "err:invalid type: floating point `30.0`, expected u32"},
      {read_as<CalendarEdit>, R"({"op":"summer_mode","mode":7})",
       R"(ok:{"op":"summer_mode","mode":7})"},
      {read_as<CalendarEdit>, R"({"op":"Weekend","fri_sat":true})", unknown},
      {read_as<CalendarEdit>, R"({"op":3})",
       "err:invalid type: integer `3`, expected variant identifier"},
      {read_as<CalendarEdit>, "{}", "err:missing field `op`"},
      {read_as<CalendarEdit>, "[]", "err:missing field `op`"},
      {read_as<CalendarEdit>, R"(["remove_emergency",46001])",
       R"(ok:{"op":"remove_emergency","date":46001})"},
      {read_as<CalendarEdit>, R"(["weekend"])",
       "err:invalid length 0, expected struct variant CalendarEdit::Weekend with 1 element"},
      {read_as<CalendarEdit>, R"(["weekend",true,1])",
       "err:invalid length 2, expected 1 element in sequence"},
      {read_as<CalendarEdit>, R"(["kind","k",true,1])",
       "err:invalid length 3, expected 2 elements in sequence"},
      {read_as<CalendarEdit>, R"(["add_emergency",46000])",
       "err:invalid length 1, expected struct variant CalendarEdit::AddEmergency with 2 elements"},
      {read_as<CalendarEdit>, "5",
       "err:invalid type: integer `5`, expected internally tagged enum CalendarEdit"},
      {read_as<CalendarEdit>, R"("weekend")",
       "err:invalid type: string \"weekend\", expected internally tagged enum CalendarEdit"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

// Covers the records that nest others or rely most on defaults. The reader checks shape and not
// meaning: a party with an amount of -5 is accepted here, so such a rule has to be kept elsewhere.
TEST(PayloadRecords, SiteAndAdministrationInputs) {
  // The outcome of one inspection given in three ways: in full, as an object without its last five
  // fields, and as an array with its item as a two-element array. Left out, created_at becomes an
  // empty text, while the four fields that are optional become null.
  const std::string fresh =
      R"(ok:{"seq":0,"act_id":"A1","kind":"concrete","status":"open","items":)"
      R"([{"text":"t","result":"","note":null}],"photos":[],"notes":null,"inspector":null,)"
      R"("consultant":null,"created_at":"","signed_at":null})";
  // How short an array may be depends on the record. Inspection needs nine of its eleven elements,
  // so eight are refused; NewReport reads even from []; UserUpdate needs all three, although {} is
  // enough as an object. A default stands in only for an absent field: created_at and period_from
  // refuse null. An error inside a list is passed up as it is, without the place where it
  // occurred. For backup_keep, 4294967296 is one more than a u32 holds and so an invalid value,
  // while 14.0 is an invalid type.
  const ReadCase cases[] = {
      {read_as<Inspection>,
       R"({"seq":0,"act_id":"A1","kind":"concrete","status":"open",)"
       R"("items":[{"text":"t","result":"","note":null}],"photos":[],"notes":null,)"
       R"("inspector":null,"consultant":null,"created_at":"","signed_at":null})",
       fresh},
      {read_as<Inspection>,
       R"({"seq":0,"act_id":"A1","kind":"concrete","status":"open","items":[["t",""]],"photos":[]})",
       fresh},
      {read_as<Inspection>, R"([0,"A1","concrete","open",[["t",""]],[],null,null,null])", fresh},
      {read_as<Inspection>, R"([0,"A1","concrete","open",[],[],null,null])",
       "err:invalid length 8, expected struct Inspection with 11 elements"},
      {read_as<Inspection>, R"({"created_at":null})", "err:invalid type: null, expected a string"},
      {read_as<Inspection>, R"({"items":null})", "err:invalid type: null, expected a sequence"},
      {read_as<Inspection>, R"({"items":[["t"]]})",
       "err:invalid length 1, expected struct QaItem with 3 elements"},
      {read_as<Inspection>, R"({"items":["t"]})",
       "err:invalid type: string \"t\", expected struct QaItem"},
      {read_as<Inspection>, R"({"items":[{"text":"a","result":"ok"},{"text":"b"}]})",
       "err:missing field `result`"},
      {read_as<Finance>, "{}", "err:missing field `parties`"},
      {read_as<Finance>, R"({"parties":[]})", "err:missing field `payments`"},
      {read_as<Finance>, R"({"parties":{},"payments":[]})",
       "err:invalid type: map, expected a sequence"},
      {read_as<Finance>, R"({"parties":[],"payments":[]})", R"(ok:{"parties":[],"payments":[]})"},
      {read_as<Payment>, R"({"seq":1,"party_seq":1,"name":"n","pct":50,"due":9})",
       R"(ok:{"seq":1,"party_seq":1,"name":"n","pct":50.0,"trigger_act":null,"paid_date":null,)"
       R"("paid_amount":null,"note":null})"},
      {read_as<Payment>, R"({"paid_date":3.0})",
       "err:invalid type: floating point `3.0`, expected i64"},
      {read_as<Payment>, R"([1,1,"n",50,null,null,null])",
       "err:invalid length 7, expected struct Payment with 8 elements"},
      {read_as<Party>, R"({"seq":1,"dir":"x","name":"n","amount":-5})",
       R"(ok:{"seq":1,"dir":"x","name":"n","amount":-5.0})"},
      {read_as<NewReport>, "{}",
       R"(ok:{"kind":"","period_from":0,"period_to":0,"data_date":0,"header":null,"kpi":null,)"
       R"("snapshot":null,"photos":null})"},
      {read_as<NewReport>, "[]",
       R"(ok:{"kind":"","period_from":0,"period_to":0,"data_date":0,"header":null,"kpi":null,)"
       R"("snapshot":null,"photos":null})"},
      {read_as<NewReport>, R"({"header":"text","period_from":null})",
       "err:invalid type: null, expected i64"},
      {read_as<NewReport>, R"(["",0,0,0,null,null,null,null,null])",
       "err:invalid length 9, expected fewer elements in array"},
      {read_as<UserUpdate>, "{}", R"(ok:{"display_name":null,"role":null,"active":null})"},
      {read_as<UserUpdate>, R"([null,null,null])",
       R"(ok:{"display_name":null,"role":null,"active":null})"},
      {read_as<UserUpdate>, "[null,null]",
       "err:invalid length 2, expected struct UserUpdate with 3 elements"},
      {read_as<UserUpdate>, R"({"active":"false"})",
       "err:invalid type: string \"false\", expected a boolean"},
      {read_as<UserUpdate>, R"({"active":0})", "err:invalid type: integer `0`, expected a boolean"},
      {read_as<AppSettings>,
       R"({"company_name":"","p6_version":"25.12","xer_encoding":"UTF8","auto_backup":true})",
       "err:missing field `backup_keep`"},
      {read_as<AppSettings>, R"({"backup_keep":14.0})",
       "err:invalid type: floating point `14.0`, expected u32"},
      {read_as<AppSettings>, R"({"backup_keep":4294967296})",
       "err:invalid value: integer `4294967296`, expected u32"},
      {read_as<AppSettings>, R"({"auto_backup":1})",
       "err:invalid type: integer `1`, expected a boolean"},
      {read_as<User>, R"({"id":"1"})", "err:invalid type: string \"1\", expected i64"},
      {read_as<User>, R"({"id":1,"username":"u","display_name":"U","role":"owner"})",
       R"(ok:{"id":1,"username":"u","display_name":"U","role":"owner"})"},
      {read_as<ForwardedCall>, R"({"cmd":"list_projects"})",
       R"(ok:{"cmd":"list_projects","args":null,"rid":"","seq":0})"},
      {read_as<ForwardedCall>, R"({"cmd":"set_duration","args":{},"rid":"r-1"})",
       R"(ok:{"cmd":"set_duration","args":{},"rid":"r-1","seq":0})"},
      {read_as<ForwardedCall>, R"({"cmd":"set_duration","args":{},"rid":"r-1","seq":7})",
       R"(ok:{"cmd":"set_duration","args":{},"rid":"r-1","seq":7})"},
      {read_as<ForwardedCall>, R"({"args":{}})", "err:missing field `cmd`"},
      {read_as<SiteUpdateIn>, R"(["u",1,"A1","2026-01-01 10:00",null,null,null,null])",
       R"(ok:{"uid":"u","project_id":1,"act_id":"A1","at":"2026-01-01 10:00","pct":null,)"
       R"("start":null,"finish":null,"note":null,"photos":[]})"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

// Full replies of a few records on both routes.
TEST(PayloadRecords, RepliesOnBothRoutes) {
  // The office route writes a JSON value built from the record, not the record itself, and its
  // keys come out sorted; reply_text, used for the page, keeps the declared order.
  auto office = [](const auto& x) { return json::write(payload::reply_value(x)); };

  // Filled by position, in declaration order. The six numbers all differ, so two members that
  // trade places would show in the text.
  CalcSummary calc{7, 120, 31, 410, 46000, 46580};
  EXPECT_EQ(payload::reply_text(calc),
            R"({"project_id":7,"activities":120,"critical":31,"duration_days":410,)"
            R"("start":46000,"finish":46580})");
  // The same numbers with sorted keys: finish moves ahead of project_id, and start goes last.
  EXPECT_EQ(office(calc), R"({"activities":120,"critical":31,"duration_days":410,"finish":46580,)"
                          R"("project_id":7,"start":46000})");

  EditResult edit{"✔ تم تعديل المدة", calc};
  EXPECT_EQ(payload::reply_text(edit),
            R"({"message":"✔ تم تعديل المدة","calc":{"project_id":7,"activities":120,)"
            R"("critical":31,"duration_days":410,"start":46000,"finish":46580}})");

  // An empty optional keeps its key with a null, so a reader of the reply finds both keys whether
  // or not there is something to undo.
  EXPECT_EQ(payload::reply_text(UndoState{}), R"({"undo":null,"redo":null})");
  EXPECT_EQ(office(UndoState{}), R"({"redo":null,"undo":null})");

  ScheduleRow row;
  row.act_id = "A1";
  // JSON has no form for NaN, so both routes have to write it as null; printed as a number it
  // would make the whole reply unreadable. In the reply it then looks the same as the unset
  // bl_start.
  row.manual = std::numeric_limits<double>::quiet_NaN();
  row.preds = {"A0 FS", "B2 SS+3"};
  EXPECT_EQ(payload::reply_text(row),
            R"({"act_id":"A1","name":"","wbs":"","department":"","executor":"","floor":"",)"
            R"("dur":0,"es":0,"ef":0,"start":0,"finish":0,"tf":0,"critical":false,)"
            R"("manual":null,"preds":["A0 FS","B2 SS+3"],"bl_start":null,"bl_finish":null})");
  // Sorting goes by single bytes, which puts bl_finish before bl_start and ef before es, the
  // reverse of their declared order in the first pair's case only on this route.
  EXPECT_EQ(office(row),
            R"({"act_id":"A1","bl_finish":null,"bl_start":null,"critical":false,)"
            R"("department":"","dur":0,"ef":0,"es":0,"executor":"","finish":0,"floor":"",)"
            R"("manual":null,"name":"","preds":["A0 FS","B2 SS+3"],"start":0,"tf":0,"wbs":""})");

  // The name holds a real tab, which must leave as the two characters \t, because a raw control
  // character is not allowed inside a JSON string. The whole number 100 is written as 100.0 since
  // pct is a double; seq and party_seq are integers and get no fraction.
  Payment payment{1, 2, "دفعة\t1", 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(payload::reply_text(payment),
            R"({"seq":1,"party_seq":2,"name":"دفعة\t1","pct":100.0,"trigger_act":null,)"
            R"("paid_date":null,"paid_amount":null,"note":null})");

  // The two lists differ when nothing is known: dur_basement is null as a whole, while dur_roof
  // keeps its three places and fills the unknown ones with null. Only this fragment is searched
  // for, so changes to other fields leave the check alone.
  TemplateActivityView view;
  view.dur_roof = {4.0, std::nullopt, std::nullopt};
  EXPECT_NE(payload::reply_text(view).find(R"("dur_basement":null,"dur_roof":[4.0,null,null])"),
            std::string::npos);

  // Only is_default and name trade places against the declared order id, name, is_default,
  // projects.
  CalendarListItem item{3, "c", true, 0};
  EXPECT_EQ(office(item), R"({"id":3,"is_default":true,"name":"c","projects":0})");

  // The fields of TrackStatus are set directly on the line and appear flat at the front of the
  // reply, not in an object of their own. actual, expected and pct are doubles and show a fraction
  // even for 1 and 0, while dur is written as 0.
  TrackingLine line;
  line.id = "A1";
  line.actual = 1;
  // The expected text below takes the status from the line itself, so a new wording of the
  // constant does not break the test. It is pasted in unescaped, which holds only while the
  // wording has no quote, backslash or control character.
  line.status = std::string(kStatusNotStartedLate);
  line.late = true;
  line.pct = 0.5;
  EXPECT_EQ(payload::reply_text(line),
            R"({"id":"A1","planned_start":0,"planned_finish":0,"dur":0,"critical":false,)"
            R"("started":false,"implied_done":false,"actual":1.0,"expected":0.0,)"
            R"("status":")" +
                line.status +
                R"(","delay":null,"late":true,"name":"","wbs":"",)"
                R"("department":"","executor":"","floor":"","actual_start":null,)"
                R"("actual_finish":null,"pct":0.5,"delay_cause":null,"delay_note":null,)"
                R"("bl_start":null,"bl_finish":null})");

  // A list without entries is an empty array on both routes and not null, so a caller can loop
  // over it without a check.
  std::vector<ProjectSummary> none;
  EXPECT_EQ(payload::reply_text(none), "[]");
  EXPECT_EQ(office(none), "[]");
}

// Some fields hold a JSON value of free shape. Their keys are sorted even on the page, where the
// record around them keeps its declared order.
TEST(PayloadRecords, RawJsonFieldsAreWrittenSorted) {
  // The keys stand out of order at three depths, the last of them inside an array, so a sort of
  // only the outermost level would fail. The parse result is used without a check because the
  // literal is known to be valid JSON.
  VillaModelRecord model{"m", "2026-01-01 10:00:00", false,
                         *json::parse(R"({"z":1,"a":{"y":2,"b":[{"d":1,"c":2}]}})")};
  // At each depth the keys trade places, a before z, b before y and c before d; the order of array
  // elements carries meaning and is left as it was.
  const std::string sorted_model = R"({"a":{"b":[{"c":2,"d":1}],"y":2},"z":1})";
  EXPECT_EQ(payload::reply_text(model),
            R"({"name":"m","imported_at":"2026-01-01 10:00:00","inherited":false,"model":)" +
                sorted_model + "}");
  // A list must write its records by the same rules as a single one, raw field included, so the
  // expected text is simply the single reply in brackets.
  EXPECT_EQ(payload::reply_text(std::vector<VillaModelRecord>{model}),
            "[" + payload::reply_text(model) + "]");
  // Repeats the check for a field of another record and for two more shapes: a report wrapped in
  // an optional, which is written as the report itself, and a raw value that is an array at its
  // top, whose objects are sorted while it stays an array.
  ReportDetail report;
  report.header = *json::parse(R"({"b":1,"a":2})");
  report.photos_data = *json::parse(R"([{"src":"x","caption":"y"}])");
  EXPECT_NE(
      payload::reply_text(std::optional<ReportDetail>(report)).find(R"("header":{"a":2,"b":1})"),
      std::string::npos);
  EXPECT_NE(payload::reply_text(report).find(R"("photos_data":[{"caption":"y","src":"x"}])"),
            std::string::npos);
  // On the office route the record's own keys are sorted too, which moves name to the end; the raw
  // model reads the same on both routes.
  EXPECT_EQ(json::write(payload::reply_value(model)),
            R"({"imported_at":"2026-01-01 10:00:00","inherited":false,"model":)" + sorted_model +
                R"(,"name":"m"})");
}

}  // namespace
}  // namespace orvel
