// A project's finance block: the contract parties (the owner, "in"; the
// subcontractors and suppliers, "out") with their contract values, and the
// payment milestones, each a share of one party's value, optionally tied to
// an activity and marked paid. The block is read and replaced whole; the
// page works out due dates and cash flow from it.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "store/db.h"
#include "store/types/finance.h"

namespace orvel {

// Parties and payments by number; empty lists when none are stored (the
// project is not checked).
Result<Finance> load_finance(Connection& conn, std::int64_t project_id);

// Checks the whole block, then replaces the stored one in one transaction:
// parties and payments are renumbered 1, 2, ... in list order, each payment
// pointing at its party's new number. Answers the block as stored.
Result<Finance> save_finance(Connection& conn, std::int64_t project_id, const Finance& finance);

}  // namespace orvel
