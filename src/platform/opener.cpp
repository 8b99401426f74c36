#include "platform/opener.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace orvel::platform {

namespace {

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(program + ": " + std::strerror(rc));
  return pid;
}

// Reaps PID on a thread of its own, so that it never lingers as a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// How long the opener waits to hear whether xdg-open found a program for
// the target: without one it ends at once with a failure; a program it
// found answers quickly or keeps it running, and either way the target is
// being opened.
constexpr auto kOpenerVerdict = std::chrono::seconds(2);

// The target goes with its quotes between LEFT-TO-RIGHT ISOLATE and POP
// DIRECTIONAL ISOLATE: a path or a link reads left to right inside the
// Arabic sentence, and its quotes, laid out with it, point outwards
// («/home/…/Backups») wherever the text is shown, rather than taking the
// sentence's direction and pointing inwards where it is not mirrored.
std::string cannot_open(std::string_view target, const std::string& detail) {
  return "تعذّر فتح \u2066«" + std::string(target) +
         "»\u2069 — لا يوجد على هذا الجهاز برنامج يفتحه: " + detail;
}

}  // namespace

Status XdgOpener::open(std::string_view target) {
  if (target.empty() || target.front() == '-')
    return fail(cannot_open(target, "refused: the target reads as an option"));
  auto pid = spawn(program_, {std::string(target)});
  if (!pid) return fail(cannot_open(target, pid.error()));
  const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return ok();  // reaped elsewhere: nothing more to learn
    if (done == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
      return fail(cannot_open(
          target,
          program_ + " exited with status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))));
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reap_later(*pid);
  return ok();
}

Status Opener::reveal(std::string_view file) {
  std::string folder = std::filesystem::path(file).parent_path().string();
  return open(folder.empty() ? std::string(".") : folder);
}

namespace {

// org.freedesktop.FileManager1.ShowItems on the session bus, 3 s at most.
bool show_items(std::string_view file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::string(file).c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool shown = false;
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    shown = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
  }
  g_clear_error(&error);
  g_free(uri);
  return shown;
}

}  // namespace

Status XdgOpener::reveal(std::string_view file) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(file), ec);
  if (!ec && show_items(abs.string())) return ok();
  return Opener::reveal(ec ? file : std::string_view(abs.string()));
}

}  // namespace orvel::platform
