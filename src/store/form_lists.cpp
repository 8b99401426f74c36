/*
 * Serves the built-in form lists and applies them: which phases a villa model has, whether a phase
 * scope fits them, and how an exchange plot splits into area and suburb. parse_lists turns the
 * linked bytes into JSON, and project_lists, model_phases and plot_from_exchange each start from
 * it. check_phase_range feeds the result of model_phases into check_phase_list. A list that is
 * missing or of the wrong type reads as empty instead of raising an error.
 */
#include "store/form_lists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "store/catalog.h"

// C linkage keeps the two names unmangled, so they must match the symbols of the linked data
// exactly.
extern "C" const unsigned char orvel_project_lists[];
extern "C" const unsigned long orvel_project_lists_size;

namespace orvel {
namespace {

// Orders such as 4.2 have no exact binary form, so they are compared with a margin: 4.2 + 1e-10
// still finds phase 4.2.
constexpr double kPhaseTolerance = 1e-9;

json::Value parse_lists() {
  auto doc = json::parse(project_lists_text());
  // The document is linked in at build time and covered by tests: a failure
  // here is a fault of the build, not something a user can cause.
  if (!doc) return json::Value::object();
  return std::move(*doc);
}

// The texts of one list of the document; elements that are not texts are skipped.
std::vector<std::string> text_list(const json::Value& doc, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = doc.find(key);
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& v : list->as_array())
    if (v.is_string()) out.emplace_back(trim(v.as_string()));
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool has_phase(const std::vector<Phase>& phases, double order) {
  return std::any_of(phases.begin(), phases.end(),
                     [&](const Phase& p) { return std::fabs(p.order - order) <= kPhaseTolerance; });
}

// "N" followed by a whole number (optional "+", leading zeros dropped, fitting
// 32 bits unsigned, not zero) gives "N{number}"; anything else gives nothing.
std::optional<std::string> suburb_code(std::string_view tail) {
  // The length test also covers the read of digits[0] below. "N05" and "N+5" both give "N5", while
  // "N", "N0" and "N5a" give nothing.
  if (tail.size() < 2 || tail[0] != 'N') return std::nullopt;
  std::string_view digits = tail.substr(1);
  // std::from_chars does not accept a leading plus, so one is removed by hand; a second one makes
  // the parse fail.
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return "N" + std::to_string(n);
}

std::string ascii_upper(std::string s) {
  // Only the bytes a to z change. Arabic letters in UTF-8 use bytes outside that range and pass
  // through intact.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<std::string> non_empty(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::string_view project_lists_text() {
  return {reinterpret_cast<const char*>(orvel_project_lists), orvel_project_lists_size};
}

json::Value project_lists() {
  // Handed out with every object's keys in byte order, as the page and the
  // office route both expect it.
  auto sorted = json::parse(json::write_sorted(parse_lists()));
  return sorted ? std::move(*sorted) : json::Value::object();
}

Result<std::vector<Phase>> model_phases(sql::Connection& db, std::int64_t model_idx) {
  ORVEL_ASSIGN(std::vector<VillaModel> models, load_models(db));
  // Matches the catalogue number, not the position in the vector.
  auto it = std::find_if(models.begin(), models.end(), [&](const VillaModel& m) {
    return static_cast<std::int64_t>(m.index) == model_idx;
  });
  if (it == models.end()) return fail("النموذج غير موجود");

  json::Value doc = parse_lists();
  std::vector<Phase> phases;
  const json::Value* all = doc.find("phases");
  if (all == nullptr || !all->is_object()) return phases;
  // The keys are the numeric values of BasementKind ("0", "1", "2"), so renumbering that enum
  // would pick the wrong list.
  const json::Value* list = all->find(std::to_string(static_cast<int>(it->basement)));
  if (list == nullptr || !list->is_array()) return phases;
  for (const json::Value& el : list->as_array()) {
    // An entry without a usable name or order is kept with the defaults of Phase: an empty name
    // and order 1.0.
    Phase p;
    if (const json::Value* name = el.find("name"); name != nullptr && name->is_string())
      p.name = name->as_string();
    if (const json::Value* order = el.find("order"); order != nullptr && order->is_number())
      p.order = order->to_double();
    phases.push_back(std::move(p));
  }
  return phases;
}

// The start is looked up first, then the end, and only then are they compared, so a reversed scope
// is reported only when both phases exist. No end means that only the start is checked.
Status check_phase_list(const std::vector<Phase>& phases, double start, std::optional<double> end) {
  if (!has_phase(phases, start)) return fail("مرحلة البداية غير موجودة في قائمة هذا النموذج");
  if (end) {
    if (!has_phase(phases, *end)) return fail("«حتى مرحلة» غير موجودة في قائمة هذا النموذج");
    if (start > *end) return fail("«حتى مرحلة» يجب أن تكون بعد مرحلة البداية أو هي نفسها");
  }
  return ok();
}

Status check_phase_range(sql::Connection& db, std::int64_t model_idx, double start,
                         std::optional<double> end) {
  ORVEL_ASSIGN(std::vector<Phase> phases, model_phases(db, model_idx));
  return check_phase_list(phases, start, end);
}

PlotInfo plot_from_exchange(const ExchangePlot& in) {
  json::Value doc = parse_lists();
  const std::vector<std::string> areas = text_list(doc, "areas");
  const std::vector<std::string> suburbs = text_list(doc, "suburbs");

  PlotInfo out;
  // The trimmed company decides which text is used; non_empty then trims that text, and if the
  // contractor is blank too the company is absent.
  out.company = non_empty(trim(in.company).empty() ? in.contractor : in.company);

  std::string area(trim(in.area));
  std::string suburb(trim(in.suburb));
  // A given suburb wins: area "<area> N5" with suburb "N7" keeps both texts as they are.
  if (suburb.empty()) {
    // The whole text is a suburb, such as "N3". A name found in both lists stays an area.
    if (contains(suburbs, area) && !contains(areas, area)) {
      suburb = area;
      // Area names can contain spaces themselves, so the cut is made at the last one.
      area.clear();
    } else if (std::size_t space = area.rfind(' '); space != std::string::npos) {
      std::string head(trim(std::string_view(area).substr(0, space)));
      std::string tail = ascii_upper(std::string(trim(std::string_view(area).substr(space + 1))));
      std::optional<std::string> code = suburb_code(tail);
      // All three must hold, or the area stays whole: with "N13", which is not a listed suburb,
      // nothing is split off.
      if (code && contains(suburbs, *code) && contains(areas, head)) {
        area = head;
        suburb = *code;
      }
    }
  }
  out.area = non_empty(area);
  out.suburb = non_empty(suburb);
  out.block = non_empty(in.block);
  out.plot_no = non_empty(in.plot_no);
  return out;
}

}  // namespace orvel
