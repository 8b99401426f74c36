/*
 * Pins down the linked lists document and the rules built on it: its size and list lengths, the
 * phase scope check and the splitting of exchange plots. The tests run on the real document, so an
 * edit to the lists can change the counts, phase orders and suburb codes expected here. phases_of
 * builds its lists straight from the JSON, which lets the scope cases run without a database.
 */
#include "store/form_lists.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

TEST(ProjectLists, DocumentHasItsListsAndPhaseCounts) {
  // An exact byte count: adding or removing a single byte of the document means updating this
  // number.
  EXPECT_EQ(project_lists_text().size(), 11839u);
  json::Value doc = project_lists();
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.find("areas")->as_array().size(), 75u);
  EXPECT_EQ(doc.find("suburbs")->as_array().size(), 12u);
  EXPECT_EQ(doc.find("blocks")->as_array().size(), 10u);
  const json::Value* phases = doc.find("phases");
  ASSERT_NE(phases, nullptr);
  // The keys are the ones model_phases forms from a model's basement value; each kind has a list
  // of its own.
  EXPECT_EQ(phases->find("0")->as_array().size(), 41u);
  EXPECT_EQ(phases->find("1")->as_array().size(), 44u);
  EXPECT_EQ(phases->find("2")->as_array().size(), 37u);
  // Orders ascend within each list and 12 never occurs.
  for (const char* kind : {"0", "1", "2"}) {
    double last = 0;
    for (const json::Value& p : phases->find(kind)->as_array()) {
      double order = p.find("order")->to_double();
      // Equal neighbours are allowed, so two phases may share an order; only a step down fails.
      EXPECT_GE(order, last) << kind;
      EXPECT_NE(order, 12.0) << kind;
      last = order;
    }
  }
}

// The results of find are used without a null test, so kind must be "0", "1" or "2".
std::vector<Phase> phases_of(const char* kind) {
  std::vector<Phase> out;
  const json::Value doc = project_lists();
  for (const json::Value& p : doc.find("phases")->find(kind)->as_array())
    out.push_back({p.find("name")->as_string(), p.find("order")->to_double()});
  return out;
}

TEST(CheckPhaseList, EdgeCases) {
  const std::string no_start = "مرحلة البداية غير موجودة في قائمة هذا النموذج";
  const std::string no_end = "«حتى مرحلة» غير موجودة في قائمة هذا النموذج";
  const std::string reversed = "«حتى مرحلة» يجب أن تكون بعد مرحلة البداية أو هي نفسها";
  struct Case {
    const char* kind;
    double start;
    std::optional<double> end;
    std::string error;  // empty: valid
  };
  // In the reversed case both 16 and 13 are in the list, so only their order can fail. 13 to 13 is
  // valid, since a scope may cover a single phase, and 4.2 + 1e-10 is off by less than the 1e-9
  // margin.
  const Case cases[] = {
      {"0", 4.2, std::nullopt, no_start},  // no basement: no 4.2
      {"2", 5, std::nullopt, no_start},    // full basement: no 5
      {"0", 1, 12.0, no_end},
      {"1", 1, 12.0, no_end},
      {"2", 1, 12.0, no_end},
      {"0", 16, 13.0, reversed},
      {"1", 13, 13.0, ""},
      {"0", 1, std::nullopt, ""},
      {"1", 1, std::nullopt, ""},
      {"2", 1, std::nullopt, ""},
      {"1", 4.2 + 1e-10, 42.0, ""},  // within the tolerance
      {"2", 4.6, 4.8, ""},
  };
  for (const Case& c : cases) {
    Status s = check_phase_list(phases_of(c.kind), c.start, c.end);
    if (c.error.empty())
      EXPECT_TRUE(s) << c.kind << " " << c.start;
    else
      EXPECT_EQ(error_of(s), c.error) << c.kind << " " << c.start;
  }
}

TEST(PlotFromExchange, SplitsSuburbOutOfArea) {
  struct Case {
    std::string area, suburb;
    std::optional<std::string> want_area, want_suburb;
  };
  // The first name is the second with a word in front, and both contain spaces, so these cases
  // work only if the cut is at the last space and the whole head is compared.
  const std::string south = "جنوب عبدالله المبارك";
  const std::string abdullah = "عبدالله المبارك";
  // " n05" is raised to "N05", read as 5 and written back as "N5", which shows that case and
  // leading zeros do not matter.
  const Case cases[] = {
      {south + " N5", "", south, "N5"},
      {south + " n05", "", south, "N5"},
      {south + " +5", "", south + " +5", std::nullopt},  // the tail has no N
      {"N3", "", std::nullopt, "N3"},
      {abdullah + " N13", "", abdullah + " N13", std::nullopt},  // N13 is not a suburb
      {south + " N5", "N7", south + " N5", "N7"},                // a given suburb stays
      {"  " + abdullah + "  ", "", abdullah, std::nullopt},
      {"بلدة N5", "", "بلدة N5", std::nullopt},  // head is not a listed area
  };
  for (const Case& c : cases) {
    ExchangePlot in;
    in.area = c.area;
    in.suburb = c.suburb;
    PlotInfo out = plot_from_exchange(in);
    EXPECT_EQ(out.area, c.want_area) << c.area;
    EXPECT_EQ(out.suburb, c.want_suburb) << c.area;
  }
}

TEST(PlotFromExchange, CompanyFallsBackToContractorAndBlanksBecomeAbsent) {
  ExchangePlot in;
  // The company holds only spaces, so the contractor has to stand in for it, without its outer
  // spaces.
  in.contractor = " مقاول ";
  in.company = "   ";
  in.block = " 12 ";
  in.plot_no = " ";
  PlotInfo out = plot_from_exchange(in);
  EXPECT_EQ(out.company, "مقاول");
  EXPECT_EQ(out.block, "12");
  EXPECT_EQ(out.plot_no, std::nullopt);
  // The area was not set at all; an empty text becomes absent just like one of spaces.
  EXPECT_EQ(out.area, std::nullopt);
  // The contractor is still set, but a company with text goes before it.
  in.company = "شركة";
  EXPECT_EQ(plot_from_exchange(in).company, "شركة");
}

}  // namespace
}  // namespace orvel
