// The consultant's programme from a Primavera XER file or an MS Project XML
// file. Neither uses a general parser: the XER reader walks the tab-separated
// tables line by line, the MS Project reader finds elements by plain text
// search for their tags. Both read only what the comparison needs (code, name,
// dates, progress, float, critical) and pass over the rest. Each reads the
// text once from start to end.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "store/types/consultant.h"

namespace orvel {

// The most fields one XER line may hold; Primavera's widest table has under
// two hundred columns.
inline constexpr std::size_t kMaxXerFields = 1000;

// One ConsultantSchedule with source "xer", or "الملف ده مش XER من بريمافيرا"
// when the text does not start with ERMHDR, "مفيش أنشطة في ملف الـ XER" when
// no TASK row has both dates, "ملف الـ XER فيه سطر بأكتر من 1000 حقل" when a
// line holds more than kMaxXerFields fields.
Result<ConsultantSchedule> read_consultant_xer(std::string_view bytes, std::string_view file_name);

// One ConsultantSchedule with source "xml", or "الملف ده مش MS Project XML"
// without "<Project" and "<Tasks>", "مفيش أنشطة في ملف MS Project" when no
// task is accepted.
Result<ConsultantSchedule> read_consultant_mspdi(std::string_view bytes,
                                                 std::string_view file_name);

// The text between the first "<name>" and the first "</name>" after it; the
// tags must be written exactly so, without attributes or spaces.
std::optional<std::string_view> element_text(std::string_view text, std::string_view name);

// "&lt;", "&gt;", "&quot;", "&apos;" and then "&amp;" replaced by their
// characters, in that order; numeric references are left as they are.
std::string xml_unescape(std::string_view text);

}  // namespace orvel
