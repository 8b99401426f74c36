#include "store/seed.h"

extern "C" const unsigned char orvel_seed_json[];
extern "C" const unsigned long orvel_seed_json_size;

namespace orvel {

std::string_view seed_document() {
  return {reinterpret_cast<const char*>(orvel_seed_json), orvel_seed_json_size};
}

}  // namespace orvel
