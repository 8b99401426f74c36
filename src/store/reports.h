// Issued owner reports: a gapless run of numbered reports per project and
// kind (MPR-01, MPR-02, ... for the monthly report, RPT-01, ... for any
// other kind), each stored once with its period, data date, header, key
// figures, a snapshot for reprinting as issued, and up to eight photos.
//
// The store checks the limits only; the JSON shapes of header, figures,
// snapshot and photos are the page's and come back as they were stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/db.h"
#include "store/types/reports.h"

namespace orvel {

inline constexpr std::size_t kReportPhotoLimit = 8;
inline constexpr std::size_t kReportSnapshotBytes = 12'582'912;  // 12 MiB
inline constexpr std::size_t kReportPhotosBytes = 25'165'824;    // 24 MiB

// The kind trimmed of white space, "monthly" when empty; 1 to 20 bytes of
// "a" to "z" and "_", else "نوع تقرير غير صالح".
Result<std::string> normalize_report_kind(std::string_view kind);

// "MPR" for "monthly", "RPT" otherwise, "-", the number padded to two digits.
std::string report_code_text(std::string_view kind, std::int64_t seq);

// The number and code the next report of the kind gets; stores nothing.
Result<ReportCode> report_code(Connection& conn, std::int64_t project_id, std::string_view kind);

// Checks and stores one report with its audit row, in one transaction, and
// answers it as read back.
Result<ReportSummary> insert_report(Connection& conn, std::int64_t project_id,
                                    const NewReport& report, std::optional<std::int64_t> issuer);

// The project's reports of the kind, by number.
Result<std::vector<ReportSummary>> query_reports(Connection& conn, std::int64_t project_id,
                                                 std::string_view kind);

// One report of the project in full; "التقرير غير موجود" otherwise.
Result<ReportDetail> read_report(Connection& conn, std::int64_t project_id, std::int64_t report_id);

// Removes the newest report of its kind with its audit row, in one
// transaction; an older one is refused so that the numbering keeps no gaps.
Status remove_report(Connection& conn, std::int64_t project_id, std::int64_t report_id,
                     std::optional<std::int64_t> user);

// The SELECT list every report read uses; the photo count is worked out by
// the engine so that lists never load the photos.
inline constexpr std::string_view kReportColumns =
    "id,kind,seq,code,period_from,period_to,data_date,created_at,header,kpi,"
    "CASE WHEN json_valid(photos) THEN json_array_length(photos) ELSE 0 END";

// One row of kReportColumns.
Result<ReportSummary> read_report_row(const sql::Statement& row);

}  // namespace orvel
