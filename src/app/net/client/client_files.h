// File commands on a linked computer: the file is picked and kept here,
// the command runs on the main device. Upload commands carry the picked
// file up first; Save commands have the main device write into its
// transfer folder and carry the file down to the picked place; Export
// commands carry the exported file down into this computer's export folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"

namespace orvel {
class AppHandle;
}

namespace orvel::net {

// A file command ran on the main device, but the file it made never came
// here (its reply was lost and the file went with the session that made
// it, or the download broke off): what to do is to make it again.
inline constexpr std::string_view kFileMadeNotBrought =
    "الملف اتعمل على الجهاز الرئيسي بس ما وصلش للجهاز ده — اعمله تاني من هنا عشان يتعمل من جديد "
    "وينزل";

Result<json::Value> net_file_call(AppHandle& app, std::string cmd, std::optional<json::Value> args,
                                  const std::string& press = "");

// The bytes of a file the main device wrote for this computer.
Result<std::string> download_remote_file(const std::string& remote_path);

// The upload name parameter: the file name's UTF-8 bytes in hexadecimal.
std::string upload_name_parameter(const std::string& local_path);

}  // namespace orvel::net
