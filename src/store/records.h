// JSON forms of the records the built-in seed document carries: the company
// template (Template, Activity, Relation, VillaModel), the text forms of their
// enumerations, and the holiday rules of a working calendar (HolidayRules,
// OfficialHoliday, RamadanPeriod, ReductionMode). These are only read: once
// seeded they live as table rows.
//
// Each record reads from an object (keys in any order, unknown keys skipped)
// or from an array of its values in declaration order, with the kernel's
// reading errors ("missing field `name`", "invalid length 6, expected struct
// Relation with 7 elements", "unknown variant `stair`, expected one of `None`,
// `Stair`, `Quarter`, `Half`", ...), each followed by " at line L column C".
//
//   Result<Template> t = json::from_text<Template>(text);
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "engine/model.h"

namespace orvel::json {

// A set of texts reads as a sequence; repeats collapse, order is not kept.
template <class X>
struct Codec<std::set<X>> {
  static std::string expecting() { return Codec<std::vector<X>>::expecting(); }
  static bool read(const Value& v, std::set<X>& out, ValueCtx& c) {
    std::vector<X> items;
    if (!Codec<std::vector<X>>::read(v, items, c)) return false;
    out = std::set<X>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
  }
  static bool read(TextReader& r, std::set<X>& out) {
    std::vector<X> items;
    if (!Codec<std::vector<X>>::read(r, items)) return false;
    out = std::set<X>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
  }
  static void write(Writer& w, const std::set<X>& xs) {
    w.begin_array();
    for (const X& x : xs) Codec<X>::write(w, x);
    w.end_array();
  }
  static Value to_value(const std::set<X>& xs) {
    Array a;
    for (const X& x : xs) a.push_back(Codec<X>::to_value(x));
    return Value(std::move(a));
  }
};

}  // namespace orvel::json

namespace orvel {

ORVEL_JSON_ENUM(RoofKind, {RoofKind::None, "None"}, {RoofKind::Stair, "Stair"},
                {RoofKind::Quarter, "Quarter"}, {RoofKind::Half, "Half"})
ORVEL_JSON_ENUM(BasementKind, {BasementKind::None, "None"}, {BasementKind::Half, "Half"},
                {BasementKind::Full, "Full"})
ORVEL_JSON_ENUM(ActRoofCond, {ActRoofCond::Always, "Always"}, {ActRoofCond::RoofOnly, "RoofOnly"})
ORVEL_JSON_ENUM(RoofCond, {RoofCond::Always, "Always"}, {RoofCond::NoRoofOnly, "NoRoofOnly"},
                {RoofCond::RoofOnly, "RoofOnly"})
ORVEL_JSON_ENUM(RelKind, {RelKind::FS, "FS"}, {RelKind::SS, "SS"}, {RelKind::FF, "FF"},
                {RelKind::SF, "SF"})
ORVEL_JSON_ENUM(ReductionMode, {ReductionMode::Normal, "Normal"},
                {ReductionMode::Quarter, "Quarter"}, {ReductionMode::Half, "Half"})

ORVEL_JSON_RECORD(VillaModel, field("index", &T::index), field("name", &T::name),
                  field("basement", &T::basement), field("floors", &T::floors),
                  field("roof", &T::roof), field("enabled", &T::enabled))

ORVEL_JSON_RECORD(Activity, field("id", &T::id), field("name", &T::name), field("kind", &T::kind),
                  field("wbs", &T::wbs), field("department", &T::department),
                  field("floor", &T::floor), field("executor", &T::executor),
                  field("dur_default", &T::dur_default),
                  field("dur_by_basement", &T::dur_by_basement),
                  field("dur_by_roof", &T::dur_by_roof),
                  field("scales_with_model", &T::scales_with_model), field("mask", &T::mask),
                  field("keep_until_phase", &T::keep_until_phase),
                  field("roof_cond", &T::roof_cond), field("cancelled", &T::cancelled),
                  field("slot", &T::slot), field("p6_task_id", &T::p6_task_id),
                  field("p6_wbs_id", &T::p6_wbs_id), field("wbs_order", &T::wbs_order))

ORVEL_JSON_RECORD(Relation, field("pred", &T::pred), field("succ", &T::succ),
                  field("kind", &T::kind), field("lag", &T::lag), field("mask", &T::mask),
                  field("roof_cond", &T::roof_cond), field("disabled", &T::disabled))

ORVEL_JSON_RECORD(Template, field("activities", &T::activities), field("relations", &T::relations),
                  field("models", &T::models))

ORVEL_JSON_RECORD(OfficialHoliday, field("date", &T::date), field("name", &T::name),
                  field("key", &T::key))

ORVEL_JSON_RECORD(RamadanPeriod, field("start", &T::start), field("days", &T::days))

// summer_mode may be left out (object form) or be the missing seventh element
// (array form): it then stays Normal.
ORVEL_JSON_RECORD(HolidayRules, field("fixed", &T::fixed), field("official", &T::official),
                  field("enabled_keys", &T::enabled_keys), field("ramadan", &T::ramadan),
                  field("ramadan_mode", &T::ramadan_mode), field("emergency", &T::emergency),
                  defaulted("summer_mode", &T::summer_mode))

}  // namespace orvel
