// For benchmarks: a main device serving its office on an ephemeral loopback
// port, with projects of the seeded template and an administrator, and this
// process linked to it as one office computer and signed in. The main device
// and the linked computer share the process, as the office and phone
// benchmarks measure them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/net/client/client_calls.h"
#include "app/net/client/client_link.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_state.h"
#include "app/net/wire/pairing.h"
#include "app/state.h"
#include "must.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "store/catalog.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/projects.h"
#include "store/seed.h"
#include "store/users.h"

namespace orvel::bench {

struct LinkedOffice {
  static constexpr const char* kAdmin = "admin";
  static constexpr const char* kPassword = "secret-pass";

  // PROJECTS projects of the villa models in turn, made from the seeded
  // template in the database itself (no schedule stored yet).
  explicit LinkedOffice(int projects) {
    char tmpl[] = "/tmp/orvel-office-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("no temporary folder");
    dir = tmpl;
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("ORVEL_NET_PORT", "0", 1);
    ::setenv("ORVEL_SITE_PORT", "0", 1);
    ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
    std::filesystem::create_directories(app_dir());
    auto db = must(open_database(db_path()));
    must(seed_database(db, seed_document()));
    auto defaults = must(default_template_and_calendar(db));
    for (int n = 0; n < projects; ++n) {
      NewProjectRecord r;
      r.code = "B-" + std::to_string(n);
      r.name = "فيلا " + std::to_string(n);
      r.model_idx = 1 + n % 18;
      r.start_date = 46030;
      r.calendar_id = defaults.calendar_id;
      r.template_id = defaults.template_id;
      this->projects.push_back(must(insert_project_from_template(db, r)));
    }
    admin_id = must(insert_user(db, kAdmin, "المدير", kPassword, "admin")).id;
    app = std::make_unique<AppHandle>(shell, opener, std::vector<std::string>{"orvel"});
    app->register_state(std::make_unique<AppState>(db_path(), std::move(db), std::nullopt));
    must(net::start_office_server(*app));
    base = "http://127.0.0.1:" + std::to_string(net::read_office_server_state().port);
    net::set_pairing_cost({1, 64, 1});
    auto code = must(net::new_pairing_code());
    auto paired = must(net::request_pairing(base, code, "bench"));
    net::set_pairing_cost(net::kPairingCost);
    **net::client_link().lock() = net::ClientLink{base, paired.device, paired.key, {}, {}, {}};
    must(net::net_login(kAdmin, kPassword));
  }
  ~LinkedOffice() {
    net::stop_office_server();
    std::filesystem::remove_all(dir);
  }
  LinkedOffice(const LinkedOffice&) = delete;
  LinkedOffice& operator=(const LinkedOffice&) = delete;

  std::filesystem::path app_dir() const { return dir / "data/com.corvantis.planner"; }
  std::string db_path() const { return (app_dir() / "corvantis.db").string(); }
  AppState& state() { return *app->state(); }

  std::filesystem::path dir;
  platform::FakeShell shell;
  platform::FakeOpener opener;
  std::unique_ptr<AppHandle> app;
  std::string base;
  std::vector<std::int64_t> projects;
  std::int64_t admin_id = 0;
};

}  // namespace orvel::bench
