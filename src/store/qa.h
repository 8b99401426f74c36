// Quality inspections ("استلام") and the inspection gate.
//
// The trade catalogue is a constant: ten inspected trades in a fixed order,
// each with the keywords that place an activity in it and its checklist, and
// the skip words that keep an activity out of every trade. An inspection
// checks one activity against its trade's checklist and is stored per
// project under a running number; saving it as passed or failed signs it.
//
// The gate, while switched on (setting "qa_gate" present, whatever its
// value), refuses to close an activity of an inspected trade until the
// project holds a passed inspection of that activity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/db.h"
#include "store/types/qa.h"

namespace orvel {

struct QaTrade {
  std::string_view key;
  std::string_view title;
  std::span<const std::string_view> keywords;
  std::span<const std::string_view> items;
};

// The ten trades in catalogue order, and the fourteen skip words.
std::span<const QaTrade> qa_trades();
std::span<const std::string_view> qa_skip_words();

// The trade of an activity by its name as stored: none when the name holds a
// skip word, else the first trade in catalogue order one of whose keywords
// the name holds (plain byte substrings, no normalisation).
const QaTrade* trade_of_activity(std::string_view name);

// The trade whose key is exactly `key`.
const QaTrade* qa_trade_by_key(std::string_view key);

// The acting user who signs a passed or failed inspection.
struct QaSigner {
  std::int64_t user_id = 0;
  std::string display_name;
};

// The project's inspections by number; a stored checklist or photo list
// that does not read gives an empty list.
Result<std::vector<Inspection>> list_inspections(Connection& conn, std::int64_t project_id);

// Checks the inspection, stores it under its number (a new one when `seq` is
// 0 or less) and answers it as stored. Nothing is written when a check fails.
Result<Inspection> save_inspection(Connection& conn, std::int64_t project_id,
                                   const Inspection& inspection,
                                   const std::optional<QaSigner>& signer);

// No error when the number is not stored.
Status delete_inspection(Connection& conn, std::int64_t project_id, std::int64_t seq);

Result<bool> qa_gate_enabled(Connection& conn);
Status set_qa_gate(Connection& conn, bool on);

// Whether a change may proceed; `closing` says whether it would close the
// activity. Only a closing change of an inspected trade's activity can be
// refused, with "«{name}» محتاج استلام جودة مقبول قبل ما يتقفل ...".
Status check_qa_gate(Connection& conn, std::int64_t project_id, std::string_view act_id,
                     bool closing);
// The same gate, telling the refusal as the name the user reads of the
// activity held back (none when the change may proceed), for callers that
// word the refusal for where it is read.
Result<std::optional<std::string>> qa_gate_holds(Connection& conn, std::int64_t project_id,
                                                 std::string_view act_id, bool closing);

}  // namespace orvel
