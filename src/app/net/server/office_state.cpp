/*
 * Keeps the office server's shared state in one process-wide object and builds on it the running
 * check and the nonce record, each under its own member's lock; the clock text needs no state.
 */
#include "app/net/server/office_state.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/folders.h"

namespace orvel::net {

OfficeServerState& office_state() {
  static OfficeServerState state;
  return state;
}

ServerRunning read_office_server_state() {
  auto slot = office_state().server.lock();
  if (!slot) return {};
  return {(*slot)->server != nullptr, (*slot)->port};
}

std::string device_time_text_at(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // The clamp comes before the shift, so -5 gives 03:00 on 1970-01-01 and 1704056400 gives exactly
  // 2024-01-01 00:00.
  const sys_seconds t{seconds(std::max<std::int64_t>(0, unix_seconds) + 3 * 3600)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  std::string text;
  auto put = [&text](long value, int width, char after) {
    std::string digits = std::to_string(value);
    // Pads with zeros on the left: 7 at width 2 becomes 07. The subtraction runs only when digits
    // are short, so it cannot wrap around.
    text.append(digits.size() < std::size_t(width) ? width - digits.size() : 0, '0');
    text += digits;
    if (after) text += after;
  };
  put(int(ymd.year()), 4, '-');
  put(unsigned(ymd.month()), 2, '-');
  put(unsigned(ymd.day()), 2, ' ');
  put(hms.hours().count(), 2, ':');
  put(hms.minutes().count(), 2, '\0');
  return text;
}

std::string device_time_text() {
  using namespace std::chrono;
  return device_time_text_at(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

NonceSeen remember_nonce(const std::string& device, std::string_view nonce, std::uint64_t until_ms,
                         std::uint64_t now_ms) {
  auto store = office_state().nonces.lock();
  // A poisoned log cannot tell repeats apart: refuse rather than run twice.
  if (!store) return NonceSeen::kSeen;
  // Without a data folder the path stays empty and is passed on like that.
  std::filesystem::path file;
  if (auto dir = platform::app_data_dir()) file = *dir / kNonceFile;
  return (*store)->remember(file, device, nonce, until_ms, now_ms);
}

}  // namespace orvel::net
