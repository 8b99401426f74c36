// The executor of every sealed request on the main device, after the office
// server has found the paired computer, opened the body and checked its
// clock: sign-in, sign-out, forwarded commands, the two file routes, and
// "/rpc/outcome", where a linked computer asks what became of the writes
// whose replies it lost (write_once.h), and "/rpc/paired", whose sealed
// answer tells a computer that it is paired still.
//
// A session belongs to the computer that signed in; a new sign-in from that
// computer ends its earlier session, and a session unused for 12 hours ends.
// An ending session takes its transfer files with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace orvel {
class AppHandle;
}

namespace orvel::net {

inline constexpr std::string_view kSessionOver = "انتهت الجلسة — ادخل تاني";
// A session ended by a later sign-in of the same pairing, used again: two
// computers work under one pairing (a data folder copied to another).
inline constexpr std::string_view kSessionTakenElsewhere =
    "الجلسة دي انتهت لأن حد دخل بربط الجهاز ده من جهاز تاني — يظهر إن فولدر بيانات أورفل اتنسخ "
    "على جهاز تاني وبيشتغل بنفس الربط. ادخل تاني، واربط كل جهاز لوحده: من شاشة الدخول «تغيير» ← "
    "اربطه تاني بكود جديد";
inline constexpr std::string_view kUploadQuotaFull =
    "ملفات الجلسة دي على الجهاز الرئيسي وصلت للحد (512 ميجابايت) — اخرج وادخل تاني وابعت الملف "
    "من جديد";
inline constexpr std::string_view kUploadBusy =
    "فيه ملف تاني بيترفع من الجلسة دي دلوقتي — استنى لما يخلص وجرّب تاني";

// A session with no request for this long ends.
inline constexpr std::chrono::hours kSessionIdle{12};
// What one session's uploads may hold on the main device's disk at once.
inline constexpr std::uint64_t kUploadQuota = 512ull << 20;

struct RpcReply {
  int status = 200;
  std::string body;
  bool json = true;  // false only for a downloaded file's bytes
};

// Runs one sealed request of the paired computer DEVICE. SESSION is the
// value of "X-Orvel-Session" (empty when absent); BODY is the opened body
// without its clock. Never fails: every outcome is a reply.
RpcReply execute_sealed_rpc(AppHandle& app, std::string_view method, std::string_view path,
                            std::string_view target, std::string_view device,
                            std::string_view session, std::string_view body);

// Ends every session of DEVICE (the device was revoked).
void drop_device_sessions(std::string_view device);
// Ends every session (the office server stopped).
void end_all_sessions();

// Number of sessions not yet idle for too long; 0 when the table's lock is
// poisoned.
std::uint64_t session_count();

}  // namespace orvel::net
