/*
 * Hands out the JSON text linked into the program as a view and parses such text into a `Bundle`.
 */
#include "store/seed.h"

#include "core/json/codec.h"

extern "C" const unsigned char orvel_seed_json[];
extern "C" const unsigned long orvel_seed_json_size;

namespace orvel {

std::string_view seed_document() {
  return {reinterpret_cast<const char*>(orvel_seed_json), orvel_seed_json_size};
}

Result<Bundle> read_bundle(std::string_view text) { return json::from_text<Bundle>(text); }

}  // namespace orvel
