#include "platform/machine_id.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "core/text.h"

namespace orvel::platform {

Result<MachineId> read_machine_id(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(kMachineIdUnreadable);
  // The file holds one short line; anything long is not a machine id.
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.ends_with('\n')) text.pop_back();
  std::optional<std::string> bytes;
  if (text.size() == 32) bytes = hex_decode(text);
  if (!bytes) return fail(kMachineIdUnreadable);
  MachineId id;
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace orvel::platform
