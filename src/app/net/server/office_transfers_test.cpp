/*
 * Checks how files move between a linked computer and the main device: where uploads land, who may
 * send them, how much a session may store and which session may use a file afterwards. Requests go
 * through the client calls to a server in the same process, so the tests can also look into the
 * transfer folder and change the session record directly. A file is tied to the session that
 * uploaded it or whose command wrote it, and the tests follow that tie through download, sign-out
 * and a new sign-in.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <utility>

#include "app/cmd/net.h"
#include "app/dispatch/router.h"
#include "app/net/client/client_calls.h"
#include "app/net/client/client_files.h"
#include "app/net/client/client_transport.h"
#include "app/net/server/file_transfer.h"
#include "app/net/server/office_server.h"
#include "app/net/server/office_server_testing.h"
#include "app/net/server/office_state.h"
#include "app/net/server/revision.h"
#include "app/net/server/sessions.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/net_testing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/slow_peers.h"
#include "core/crypto.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/wait_testing.h"
#include "store/office_requests.h"
#include "store/users.h"

namespace orvel::net {
namespace {

TEST_F(OfficeServerTest, UploadsAndDownloadsStayInsideTheirFolders) {
  pair_and_link();
  EXPECT_EQ(download_remote_file("/etc/hostname").error(), kSignInFirst);
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  const std::string token = client_session_token().value();
  // The name travels as hex digits, which keeps Arabic letters out of the URL. The stored file
  // still ends with the readable name.
  const std::string name_hex = hex_lower(std::string("تقرير.xlsx"));
  auto up = send_sealed_request("/rpc/upload?name=" + name_hex, token, "xlsx-bytes", 5);
  ASSERT_TRUE(up);
  auto stored = json::parse(up->body).value();
  const std::string path = stored.find("path")->as_string();
  EXPECT_EQ(fs::path(path).parent_path(), root_ / "data/com.corvantis.planner/net_tmp");
  EXPECT_TRUE(fs::path(path).filename().string().ends_with("_تقرير.xlsx"));
  EXPECT_EQ(download_remote_file(path), "xlsx-bytes");

  // This file exists in the data folder but outside net_tmp, so the refusal is about whose file it
  // is. The path after it does not exist and gets a different text.
  std::ofstream(root_ / "data/com.corvantis.planner/corvantis.db") << "database";
  EXPECT_EQ(
      download_remote_file((root_ / "data/com.corvantis.planner/corvantis.db").string()).error(),
      "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(download_remote_file((root_ / "nothing").string()).error(),
            "الملف مش موجود على الجهاز الرئيسي");
  auto no_path = send_sealed_request("/rpc/download", token, "{}", 5);
  EXPECT_EQ(no_path->body, R"({"err":"مفيش مسار"})");
  // The body is sealed by a paired computer but carries no session: pairing alone does not allow
  // an upload.
  auto without = send_sealed_request("/rpc/upload", std::nullopt, "x", 5);
  EXPECT_EQ(without->status, 401);
  EXPECT_EQ(net_file_call(*app_, "login", std::nullopt).error(), "«login» مش أمر ملفات");
}

TEST_F(OfficeServerTest, UploadsAreForWritersOneAtATimeWithinAQuota) {
  add_accounts();
  pair_and_link();
  const std::string target = "/rpc/upload?name=" + hex_lower(std::string("a.cvproj"));
  // Reads the token at each call, so the same helper uploads as whoever is signed in at that
  // moment.
  auto upload = [&](std::string_view bytes) {
    return send_sealed_request(target, client_session_token().value(), bytes, 5)->body;
  };
  auto err = [](std::string_view text) {
    return std::string(R"({"err":")") + std::string(text) + "\"}";
  };
  ASSERT_TRUE(net_login("viewer", "password-1"));
  EXPECT_EQ(upload("viewer's bytes"), err(kRoleRefused));
  // A missing folder and an empty one both pass: the refused upload must leave no file behind.
  EXPECT_FALSE(fs::exists(transfer_dir()) && !fs::is_empty(transfer_dir()));

  ASSERT_TRUE(net_login("eng", "password-2"));
  const std::string token = client_session_token().value();
  auto session = [&] {
    auto sessions = office_state().sessions.lock();
    return &(**sessions)[token];
  };
  // Set by hand in place of a real parallel upload. It has to be cleared again, or the uploads
  // below would be refused as busy too.
  session()->uploading = true;  // another upload of this session is being written
  EXPECT_EQ(upload("x"), err(kUploadBusy));
  session()->uploading = false;

  const std::string first = json::parse(upload("12345")).value().find("path")->as_string();
  // With quota - 4 counted, 5 bytes would go one over and are refused, while 4 bytes fill the
  // quota exactly and pass. After that even 1 byte is too much.
  session()->uploads[first] = kUploadQuota - 4;  // as if it had been that large
  EXPECT_EQ(upload("12345"), err(kUploadQuotaFull));
  const std::string second = json::parse(upload("1234")).value().find("path")->as_string();
  EXPECT_EQ(upload("1"), err(kUploadQuotaFull));
  // Drops the large entry from the count, which leaves the 4 bytes of the second file, so 1 more
  // fits.
  fs::remove(first);  // a file cleaned away no longer counts
  EXPECT_TRUE(json::parse(upload("1")).value().find("path"));
  EXPECT_FALSE(session()->uploading);

  // Signing out ends the session and takes its files with it.
  ASSERT_TRUE(fs::exists(second));
  ASSERT_TRUE(net_logout());
  EXPECT_FALSE(fs::exists(second));
  // The path of the third upload was not kept, so the empty folder is what shows that it went as
  // well.
  EXPECT_TRUE(fs::is_empty(transfer_dir()));
}

TEST_F(OfficeServerTest, TransferFilesBelongToTheSessionThatMadeThem) {
  add_accounts();
  pair_and_link("أ");
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  // Copied after the sign-in and before B pairs, so that putting it back later resumes the session
  // that made the files.
  const ClientLink a = **client_link().lock();
  auto backup = net_call("backup_to_file",
                         json::parse(R"({"stamp":"2026-12-14","path":"@tmp:نسخة.db"})").value());
  ASSERT_TRUE(backup) << backup.error();
  const std::string copy = backup->find("path")->as_string();
  const std::string name = fs::path(copy).filename().string();
  // The stored name is a 32-byte prefix, an underscore and the requested name. Both sides count
  // bytes, so the Arabic letters do not upset the sum.
  EXPECT_EQ(name.size(), 32 + std::string("_نسخة.db").size()) << name;
  auto up = send_sealed_request("/rpc/upload?name=" + hex_lower(std::string("p.cvproj")),
                                client_session_token().value(), "project", 5);
  const std::string uploaded = json::parse(up->body).value().find("path")->as_string();

  // Another computer's session, even a writer's, neither downloads the
  // administrator's copy nor hands the upload to a command.
  pair_and_link("ب");
  // An engineer may upload, so the refusals below come from ownership and not from the role.
  ASSERT_TRUE(net_login("eng", "password-2"));
  EXPECT_EQ(download_remote_file(copy).error(), "الملف ده مش من ملفات أورفل");
  EXPECT_EQ(download_remote_file(uploaded).error(), "الملف ده مش من ملفات أورفل");
  auto args = json::Value::object();
  args.set("path", uploaded);
  EXPECT_EQ(net_call("open_project_file", args).error(), kFileMustComeFromYou);
  args.set("code", "X-1");
  args.set("name", "نسخة");
  // open_project_file was refused above without this guard; import_project_file is tried with it
  // in place. It is taken out again so that later tests do not run with it.
  set_remote_path_guard(&check_office_path);  // as the program installs it
  EXPECT_EQ(net_call("import_project_file", args).error(), kFileMustComeFromYou);
  set_remote_path_guard(nullptr);

  // The session that made the copy fetches it once: it leaves the transfer
  // folder as it goes.
  **client_link().lock() = a;
  // An SQLite database starts with these 15 characters and a zero byte, so the download is a real
  // database copy.
  EXPECT_EQ(download_remote_file(copy)->substr(0, 15), "SQLite format 3");
  EXPECT_FALSE(fs::exists(copy));
  // The download removed only the file it delivered; the session's other file stays.
  EXPECT_TRUE(fs::exists(uploaded));

  // A new sign-in on the first computer is a new session: its files went
  // with the old one.
  ASSERT_TRUE(net_login("admin", "secret-pass"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(uploaded));
  // The answer is now that the file is missing, not that it belongs to someone else, because
  // nothing is left at that path.
  EXPECT_EQ(download_remote_file(copy).error(), "الملف مش موجود على الجهاز الرئيسي");
}

}  // namespace
}  // namespace orvel::net
