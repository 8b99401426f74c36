// The one text every busy or locked failure of the database engine reads
// as ("database is locked", "database table is locked", a busy step of a
// copy): another program holds the database, and trying again later may
// succeed. The SQLite wrapper answers it in place of the engine's own.
#pragma once

namespace orvel::sql {

inline constexpr const char* kBusy =
    "قاعدة البيانات مشغولة ببرنامج آخر الآن — أغلقه أو انتظر قليلاً ثم أعد المحاولة";

}  // namespace orvel::sql
