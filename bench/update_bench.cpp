// Offline update speed: an update folder with 5 packages and a 200 MB
// installer. Goals: `check_update` under 0.4 s; installing (the fresh check,
// the private copy and its hash) under 1 s.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/update/install.h"
#include "app/update/signed_file.h"
#include "app/update/update_check.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/text.h"
#include "store/db.h"

namespace {

namespace fs = std::filesystem;
using namespace orvel;

// 200 x 1,048,576 = 209,715,200 bytes. The installer is written in whole 1 MiB blocks, so keep
// this a multiple of that: with any other value the file would be longer than the size its
// manifest states.
constexpr std::size_t kInstallerBytes = 200u << 20;

struct Folder {
  fs::path dir;
  PublicKey key{};
};

// Signs the exact bytes of the payload and carries them as a string inside the outer JSON, so the
// manifest's text is not formatted a second time after signing.
std::string sign(const std::array<unsigned char, crypto_sign_SECRETKEYBYTES>& secret,
                 const std::string& payload) {
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), secret.data());
  return json::to_text(SignedFile{std::string(kUpdateFormat), payload, hex_lower(sig)});
}

// Four packages older than the program is told it runs, and one newer whose
// installer is 200 MB. With ALL_NEWER every package is newer and names the
// same installer.
Folder make_folder(bool all_newer) {
  Folder f;
  f.dir = fs::temp_directory_path() / (all_newer ? "orvel_update_bench_all" : "orvel_update_bench");
  fs::remove_all(f.dir);
  fs::create_directories(f.dir);
  // A negative result is the only failure. The second folder finds the library already
  // initialised, which gives 1.
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  // Each folder has a key pair of its own and the secret half is dropped on return, so a folder's
  // packages only match the key kept beside its path.
  crypto_sign_keypair(f.key.data(), secret.data());

  std::string block(1 << 20, '\0');
  // The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is
  // 0, while byte 256 is 1792 + 1, which is 1 once cut to 8 bits.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  {
    std::ofstream out(f.dir / "setup.exe", std::ios::binary);
    // The hash takes each block as it is written, so the file need not be read back for its
    // digest. The stream closes at the end of this scope, before the sync below.
    for (std::size_t done = 0; done < kInstallerBytes; done += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(block.data()),
                                block.size());
    }
  }
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  for (int i = 0; i < 5; ++i) {
    // Without all_newer the versions are 0.0.0 to 0.0.3 and then 2.0.4; with it they are 2.0.0 to
    // 2.0.4. The benchmarks claim to run 1.0.0, so at least one package is always newer.
    const bool newer = all_newer || i == 4;
    UpdateManifest m{
        "update",          newer ? "2.0." + std::to_string(i) : "0.0." + std::to_string(i),
        "2026-01-15",      "setup.exe",
        hex_lower(digest), kInstallerBytes,
        "ملاحظات"};
    std::ofstream(f.dir / ("p" + std::to_string(i) + ".cvupdate"))
        << sign(secret, json::to_text(m));
  }
  // The freshly written installer goes to disk first, as an installer
  // copied into the folder long before would have.
  ::sync();
  return f;
}

// The first call builds both folders, whichever is asked for, so it writes two installers. Callers
// fetch the folder before their timed loop, which keeps that work out of the figures.
const Folder& folder(bool all_newer) {
  static const Folder one = make_folder(false);
  static const Folder all = make_folder(true);
  return all_newer ? all : one;
}

void BM_CheckUpdate(benchmark::State& state) {
  const Folder& f = folder(state.range(0) != 0);
  for (auto _ : state) {
    FoundUpdate found = find_update(f.dir, "1.0.0", f.key);
    if (!found.found) state.SkipWithError("nothing found");
  }
}
BENCHMARK(BM_CheckUpdate)->Arg(0)->ArgName("all_newer")->Arg(1)->Unit(benchmark::kMillisecond);

void BM_InstallUpdate(benchmark::State& state) {
  const Folder& f = folder(false);
  auto db = open_database(":memory:");
  AppState app_state(":memory:", std::move(*db), std::nullopt);
  InstallEnv env;
  env.update_dir = f.dir;
  env.key = f.key;
  env.current_version = "1.0.0";
  env.temp_root = fs::temp_directory_path() / "orvel_update_bench_copies";
  fs::create_directories(env.temp_root);
  // Starting the installer and leaving the program are replaced by stubs, so the loop can install
  // again and again in one process.
  env.start = [](const std::string&, const std::vector<std::string>&) { return ok(); };
  env.exit_soon = [] {};
  for (auto _ : state) {
    auto v = install_update_with(app_state, env);
    if (!v) state.SkipWithError(v.error().c_str());
    // What an install leaves under temp_root is deleted with the clock stopped: copies of 200 MB
    // do not pile up, and deleting them is not counted.
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(env.temp_root)) fs::remove_all(e.path());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InstallUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
