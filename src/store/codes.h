// Activity display codes: the codes that renumber a project's activities for
// the outside world (the consultant's Primavera numbering), and the text
// operations that put them into the exports in place of the activity ids.
//
// Everything stored keeps the internal ids; only the exported texts and the
// screens show the codes. An activity without a code shows its own id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

// Activity id -> display code; keys compare exactly.
using CodeMap = std::unordered_map<std::string, std::string>;

// The project's codes; empty for a project without codes or an unknown id.
Result<CodeMap> load_act_codes(sql::Connection& db, std::int64_t project_id);

// Replaces every code of the project by the pairs (activity id, code) after
// checking them all; answers the number stored. A code equal to the id of
// another activity of the project is refused as a repetition: it would give
// two tasks of every export one code. Opens its own transaction (a savepoint
// inside a caller's).
Result<std::int64_t> save_act_codes(sql::Connection& db, std::int64_t project_id,
                                    const std::vector<std::pair<std::string, std::string>>& pairs);

// Removes every code of the project; answers the number removed.
Result<std::int64_t> reset_act_codes(sql::Connection& db, std::int64_t project_id);

// The text with every token (a run of A-Z a-z 0-9 "-" "_") that holds a letter
// and a digit and is a key of the map replaced by its code.
std::string replace_ids_in_text(std::string_view text, const CodeMap& codes);

// Rewrites the TASK rows of XER lines: the task code through the map, the ids
// inside the task name as replace_ids_in_text does.
void apply_codes_to_xer(std::vector<std::string>& lines, const CodeMap& codes);

// One predecessor text ("A100 SS+3") read as an MS Project link.
struct LinkType {
  std::string pred;
  std::int64_t lag = 0;
  // 0 finish-to-finish, 1 finish-to-start, 2 start-to-finish, 3 start-to-start.
  std::uint8_t link_type = 1;
  friend bool operator==(const LinkType&, const LinkType&) = default;
};

// None for a text without a token.
std::optional<LinkType> parse_link_type(std::string_view text);

}  // namespace orvel
