// The assistant's costs: protecting and unprotecting the key; one request
// with a 20 MB body to a stand-in service on 127.0.0.1 through the
// dispatcher, beside the same POST made straight with the HTTP client; and
// set_duration while eight requests wait on a slow service, beside idle.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ai/chat.h"
#include "app/ai/key_store.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/http_server.h"
#include "platform/fake_shell.h"
#include "platform/opener.h"
#include "platform/secret.h"
#include "set_duration_fixture.h"
#include "temp_dir.h"

namespace orvel {
namespace {

const std::string kKey = "sk-ant-api03-benchmark-key-0123456789";

// The stand-in service: reads the whole body and answers a short reply; while
// `hold` is set, requests wait before they answer.
struct Stub {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int waiting = 0;
  std::unique_ptr<net::HttpServer> server;

  Stub() {
    net::HttpLimits limits;
    limits.workers = 12;
    limits.body_max = 32u << 20;
    limits.read_timeout = std::chrono::seconds(60);
    net::HttpService service;
    service.screen = [](const net::HttpRequest&) { return net::Admission::with_body(32u << 20); };
    service.handle = [this](const net::HttpRequest&, net::BodyReader& body) {
      auto read = body.read(32u << 20);
      std::unique_lock lock(m);
      ++waiting;
      cv.notify_all();
      cv.wait(lock, [this] { return !hold; });
      --waiting;
      net::HttpReply reply;
      reply.status = read ? 200 : 400;
      reply.content_type = "application/json";
      reply.body = R"({"content":[{"type":"text","text":"ok"}]})";
      return reply;
    };
    auto started = net::HttpServer::start("127.0.0.1", 0, limits, std::move(service));
    if (!started) std::abort();
    server = std::move(*started);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
};

// A folder of its own for the key and its protection, the stub as the service.
struct World {
  bench::TempDir dir;
  Stub stub;
  platform::FakeShell shell;
  platform::FakeOpener opener;
  std::unique_ptr<AppHandle> app;

  World() {
    ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    ::setenv("ORVEL_AI_BASE_URL", stub.base().c_str(), 1);
    auto data = platform::app_data_dir();
    std::filesystem::create_directories(*data);
    if (!save_ai_key(*data, kKey)) std::abort();
    app = std::make_unique<AppHandle>(shell, opener, std::vector<std::string>{"orvel"});
  }
};

std::string request_of(std::size_t bytes) {
  std::string body = R"({"model":"m","max_tokens":16000,"fallbacks":"default","messages":[)"
                     R"({"role":"user","content":[{"type":"image","source":{"type":"base64",)"
                     R"("media_type":"image/jpeg","data":")";
  body.append(bytes, 'A');
  body += R"("}}]}]})";
  return body;
}

// Starts ai_call; the future holds its reply.
std::future<Result<std::string>> start_ai_call(AppHandle& app, std::string body) {
  auto reply = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = reply->get_future();
  json::Value args = json::Value::object();
  args.set("body", json::Value(std::move(body)));
  Invocation call{"ai_call", std::move(args), &app, app.state(),
                  [reply](Result<std::string> r) { reply->set_value(std::move(r)); }};
  if (!invoke_handler(std::move(call))) std::abort();
  return answer;
}

void BM_ProtectUnprotect(benchmark::State& state) {
  bench::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
  for (auto _ : state) {
    auto sealed = platform::protect_secret(kKey);
    auto plain = platform::unprotect_secret(*sealed);
    if (!plain || *plain != kKey) state.SkipWithError("round trip failed");
  }
}
BENCHMARK(BM_ProtectUnprotect)->Unit(benchmark::kMicrosecond);

// 20 MB of request, the whole road: the gate, the key file read and
// unprotected, the request checked, sent and answered.
void BM_AiCall20MB(benchmark::State& state) {
  World w;
  bench::Fixture f = bench::make_fixture();  // the signed-in administrator
  w.app->register_state(std::move(f.state));
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = request_of(20'000'000);
    state.ResumeTiming();
    auto r = start_ai_call(*w.app, std::move(body)).get();
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_AiCall20MB)->Iterations(20)->Unit(benchmark::kMillisecond);

// Its parts: the request read as JSON, and the forwarding without the dispatcher.
void BM_ReadRequest20MB(benchmark::State& state) {
  const std::string body = request_of(20'000'000);
  for (auto _ : state) {
    auto shape = read_ai_request(body);
    if (!shape || !shape->model) state.SkipWithError("not read");
  }
}
BENCHMARK(BM_ReadRequest20MB)->Unit(benchmark::kMillisecond);

void BM_SendChatRequest20MB(benchmark::State& state) {
  World w;
  const std::string body = request_of(20'000'000);
  const std::string dir = platform::app_data_dir()->string();
  for (auto _ : state) {
    auto r = send_chat_request(dir, body);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_SendChatRequest20MB)->Iterations(20)->Unit(benchmark::kMillisecond);

// The same POST made straight with the HTTP client: what the transfer costs.
void BM_PlainPost20MB(benchmark::State& state) {
  World w;
  const std::string body = request_of(20'000'000);
  for (auto _ : state) {
    net::HttpCall call;
    call.url = w.stub.base() + "/v1/messages";
    call.headers = {{"content-type", "application/json"}, {"Expect", ""}};
    call.body = body;
    net::HttpOutcome out = net::http_call(call);
    if (out.status != 200) state.SkipWithError("the stub did not answer");
  }
}
BENCHMARK(BM_PlainPost20MB)->Iterations(20)->Unit(benchmark::kMillisecond);

// set_duration through the dispatcher, idle (0) or while 8 requests wait on
// the service (8).
void BM_SetDurationBesideWaitingCalls(benchmark::State& state) {
  World w;
  bench::Fixture f = bench::make_fixture();
  w.app->register_state(std::move(f.state));
  AppState& app_state = *w.app->state();
  const int calls = static_cast<int>(state.range(0));
  std::vector<std::future<Result<std::string>>> waiting;
  {
    std::unique_lock lock(w.stub.m);
    w.stub.hold = true;
  }
  for (int i = 0; i < calls; ++i) waiting.push_back(start_ai_call(*w.app, request_of(1000)));
  {
    std::unique_lock lock(w.stub.m);
    w.stub.cv.wait(lock, [&] { return w.stub.waiting == calls; });
  }
  int i = 0;
  for (auto _ : state) {
    Result<std::string> r = bench::set_duration_call(app_state, f, i++);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  {
    std::unique_lock lock(w.stub.m);
    w.stub.hold = false;
  }
  w.stub.cv.notify_all();
  for (auto& reply : waiting) {
    if (!reply.get()) state.SkipWithError("a waiting request failed");
  }
}
BENCHMARK(BM_SetDurationBesideWaitingCalls)
    ->Arg(0)
    ->Arg(8)
    ->Iterations(100)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
