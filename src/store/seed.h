// The built-in seed document: what a new database is born with (villa models,
// company template, working calendar, settings rows, XER export template).
#pragma once

#include <string_view>

namespace orvel {

// The document's text, carried inside the program (src/store/seed/seed.json,
// written by tools/seed_gen.py). Both first-run seeding and the XER-template
// check read this same text.
std::string_view seed_document();

}  // namespace orvel
