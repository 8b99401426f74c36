/*
 * Finds a converter program on PATH and uses it to turn a DWG drawing into DXF inside a new
 * private folder. The drawing is copied in under a fixed name, the converter runs on that folder
 * with a time limit, and its output is moved up and renamed after the drawing. Each step returns
 * its own error at once, and the folder is left behind in that case.
 */
#include "app/dxf/dwg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/path_name.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Folders usually carry the execute bit too, so the regular-file test is what keeps them out. stat
// follows links, so a link to a program counts.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The drawing's file name without its last extension; "plan" without one.
std::string drawing_stem(const std::string& drawing) {
  std::string name = path_file_name(drawing);
  std::size_t dot = name.rfind('.');
  // A dot in first place is not taken for an extension: "Villa A.dwg" gives "Villa A", but ".dwg"
  // stays ".dwg".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? std::string("plan") : name;
}

}  // namespace

std::optional<DwgConverter> find_dwg_converter() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path exe = fs::path(dir) / "ODAFileConverter";
      if (is_executable_file(exe)) return DwgConverter{"ODA", exe.string()};
    }
    // Must come before the step past the colon: npos + 1 wraps to 0, which would remove nothing
    // and repeat the last entry forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<DwgConversion> convert_dwg_to_dxf(const std::string& drawing, const DwgConverter& converter,
                                         const fs::path& temp_root,
                                         std::chrono::milliseconds limit) {
  ORVEL_ASSIGN(fs::path work, platform::make_private_dir(
                                  temp_root, "orvel_dwg_" + std::to_string(::getpid()) + "_"));
  const std::string stem = drawing_stem(drawing);
  const fs::path in_dwg = work / "in.dwg";
  const fs::path in_dxf = work / "in.dxf";
  if (Status copied = platform::copy_to_new_file(drawing, in_dwg, 0600); !copied) {
    return fail(std::string(kDwgCopyFailed) + copied.error());
  }

  const fs::path out_dir = work / "oda_out";
  if (::mkdir(out_dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
  const std::vector<std::string> args = {work.string(), out_dir.string(), "ACAD2018", "DXF", "0",
                                         "1",           "in.dwg"};
  auto pid = platform::start_process(converter.exe, args, {.own_group = true, .quiet = true});
  if (!pid) return fail(std::string(kOdaStartFailed) + pid.error());
  // Ending in time is all that is asked here. Whether the conversion worked is judged below by the
  // file it left, so a converter that exits with an error and writes nothing is reported as having
  // made no DXF.
  if (!platform::wait_process_until(*pid, std::chrono::steady_clock::now() + limit)) {
    platform::kill_process_group(*pid);
    return fail(std::string(kOdaTooLong));
  }

  std::error_code ec;
  const fs::path produced = out_dir / "in.dxf";
  // symlink_status looks at the entry itself, so even a link that leads nowhere counts as present.
  if (fs::exists(fs::symlink_status(produced, ec))) {
    fs::rename(produced, in_dxf, ec);
    if (ec) return fail(ec.message());
  }
  if (!fs::exists(fs::symlink_status(in_dxf, ec))) {
    return fail("التحويل بـ " + converter.label + " ما طلّعش ملف DXF");
  }
  const fs::path result = work / (stem + ".dxf");
  // A drawing named "in.dwg" is already where it belongs.
  if (result != in_dxf) {
    fs::remove(result, ec);
    fs::rename(in_dxf, result, ec);
    if (ec) return fail(ec.message());
  }
  return DwgConversion{work, result};
}

}  // namespace orvel
