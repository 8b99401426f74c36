// A project's contract parties and payment milestones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// `seq` is the number that Payment::party_seq refers to, so renumbering a party means updating its
// payments too.
struct Party {
  int64_t seq = 0;
  std::string dir;  // "in" or "out"
  std::string name;
  double amount = 0;
};

struct Payment {
  int64_t seq = 0;
  // Matches a Party::seq by value only; the types do not check that such a party exists.
  int64_t party_seq = 0;
  std::string name;
  double pct = 0;
  std::optional<std::string> trigger_act;
  // Optional separately from `paid_amount`, so either can be present without the other.
  std::optional<int64_t> paid_date;
  std::optional<double> paid_amount;
  std::optional<std::string> note;
};

// Payments are not nested under their party, so both lists must travel together for the links to
// resolve.
struct Finance {
  std::vector<Party> parties;
  std::vector<Payment> payments;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(Party, field("seq", &T::seq), field("dir", &T::dir), field("name", &T::name),
                  field("amount", &T::amount))
ORVEL_JSON_RECORD(Payment, field("seq", &T::seq), field("party_seq", &T::party_seq),
                  field("name", &T::name), field("pct", &T::pct),
                  field("trigger_act", &T::trigger_act), field("paid_date", &T::paid_date),
                  field("paid_amount", &T::paid_amount), field("note", &T::note))
ORVEL_JSON_RECORD(Finance, field("parties", &T::parties), field("payments", &T::payments))

}  // namespace orvel
