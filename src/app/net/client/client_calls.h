// A linked computer's users sign in on the main device and their commands
// run there: `net_login`, `net_logout`, `net_call`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"
#include "store/types/user.h"

namespace orvel {
class AppHandle;
}

namespace orvel::net {

// A write that went out and whose reply never came back, though it was
// asked about again: whether it landed is not known yet. The program keeps
// it and asks the main device about it as soon as that answers; the page
// then hears what became of it (the event "write-outcomes").
inline constexpr std::string_view kWriteUnknown =
    "الجهاز الرئيسي ما ردّش، ومش معروف لسه إذا كان التعديل اتسجل عليه — أول ما يرد هتعرف "
    "اتسجل ولا لأ";

// A write pressed again whose number the main device let go with its age
// (and with it its word on the write): it is not sent again.
inline constexpr std::string_view kOrderForgotten =
    "الجهاز الرئيسي مابقاش فاكر التعديل ده (عدّى عليه وقت طويل)، فمش معروف إذا كان اتسجل ولا لأ — "
    "بص على البيانات الأول، ولو مش موجود اعمله تاني";
// The main device kept refusing a write as out of its order though it was
// numbered past its floor each time: another computer sends under this
// computer's pairing, from a copy of its data folder.
inline constexpr std::string_view kPairingCopied =
    "الجهاز الرئيسي بيستلم تعديلات بربط الجهاز ده من جهاز تاني كمان — يظهر إن فولدر بيانات أورفل "
    "اتنسخ على جهاز تاني. التعديل ده ما اتسجلش: اربط كل جهاز لوحده (من شاشة الدخول: «تغيير» ← "
    "اربطه تاني بكود جديد) وبعدين اعمله تاني";
// A main device of an earlier version refused a new write as numbered below
// what it has taken from this computer, and cannot say past which number.
inline constexpr std::string_view kMainDeviceCannotReorder =
    "الجهاز الرئيسي عنده تعديلات من الجهاز ده أحدث من اللي في سجله هنا (يمكن بياناته اترجعت من "
    "نسخة قديمة أو ساعته كانت متأخرة)، ونسخة أورفل على الجهاز الرئيسي أقدم من إنها تتعامل مع ده — "
    "التعديل ما اتسجلش؛ حدّث البرنامج على الجهاز الرئيسي وجرّب تاني";
// Told after the main device's unreachable text of a write that never left
// this computer: nothing of it landed.
inline constexpr std::string_view kWriteNotSent =
    "التعديل ده ما اتبعتش، فما اتسجلش حاجة منه — اعمله تاني لما الجهاز الرئيسي يرجع";

Result<User> net_login(std::string username, std::string password);
// Always succeeds here, even when the main device cannot be reached.
Status net_logout();
// The command's value as the main device returned it. A write goes with an
// id of its own ("rid") and runs there once under it, however often it is
// sent. When its reply is lost it is asked about again under that id; when
// that fails too its outcome is unknown (kWriteUnknown) and it stays in the
// record of this computer's writes (pending_writes.h), on disk: the same
// press sent again (PRESS: the page's name for one press of one form) goes
// under the same id, and after any answer of the main device the program
// asks what became of it. What the main device tells of such writes goes to
// the page through APP (when given), to the user who made each only, as the
// event "write-outcomes": an array of {"cmd", "args", "press",
// "outcome": "landed" | "refused" | "not_run" | "unknown", "ok": the
// reply's value, "err": its text, or "file": true}. Writes go one at a
// time; one that waits is told through APP within seconds, as the event
// "write-waits": {"cmd", "args", "press", "why": "behind" (another write of
// this computer is on its way: "ahead") or "main" (the main device has not
// answered yet)}.
Result<json::Value> net_call(std::string cmd, std::optional<json::Value> args,
                             AppHandle* app = nullptr, const std::string& press = "");

// The remote session token, or the sign-in text when there is none.
Result<std::string> client_session_token();

}  // namespace orvel::net
