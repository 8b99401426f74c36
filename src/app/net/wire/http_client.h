// One HTTP request with libcurl: a handle of its own per request (nothing
// is shared or kept open between requests), a time limit for the connection
// and one for the whole exchange, no redirects, no other scheme than the one
// asked for, and a cap on the reply kept in memory. Safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/net/wire/http_server.h"

namespace orvel::net {

struct HttpCall {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  HttpHeaders headers;
  // Sent as it is, without a copy: it must live until the call returns.
  std::string_view body;
  std::chrono::seconds connect_timeout{4};
  std::chrono::seconds timeout{30};
  // Reply bytes kept; the transfer stops once more arrive.
  std::uint64_t reply_max = 1 << 20;
  // Only http:// unless https is asked for (never both).
  bool https = false;
  // Office traffic stays on the local network: the proxy settings of the
  // environment are ignored unless asked for.
  bool use_proxy = false;
};

struct HttpOutcome {
  long status = 0;  // 0 when no status line arrived
  HttpHeaders headers;
  std::string body;
  bool cut = false;  // more than reply_max bytes were offered
  // The request went out (its head at least): without a status, the server
  // may still have taken it in.
  bool sent = false;
  // Why the transfer failed, when it did (also after a status arrived); not
  // set when it only stopped at reply_max.
  std::optional<std::string> error;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

HttpOutcome http_call(const HttpCall& call);

}  // namespace orvel::net
