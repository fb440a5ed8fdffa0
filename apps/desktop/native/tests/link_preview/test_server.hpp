// The link-preview tests' view of the shared loopback server: a handler sees only the request's target
// and answers with a `Served` reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../support/http_server.hpp"

namespace vondo::link_preview::testing {

struct Served {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::chrono::milliseconds body_delay{0};  // after the headers, before the body
  std::size_t filler = 0;                   // bytes of padding sent after the body (no Content-Length)
};

/** One request as it arrived: its target and its head (request line and headers). */
using Seen = vondo::testing::HttpRequest;

class TestServer {
 public:
  using Handler = std::function<Served(const std::string& target)>;

  explicit TestServer(Handler handler)
      : server_([handler = std::move(handler)](const vondo::testing::HttpRequest& request) {
          Served served = handler(request.target);
          vondo::testing::HttpReply reply;
          reply.status = served.status;
          reply.reason = "Reason Of The Server";
          reply.headers = std::move(served.headers);
          reply.body = std::move(served.body);
          reply.delay = served.delay;
          reply.body_delay = served.body_delay;
          reply.filler = served.filler;
          return reply;
        }) {}

  std::uint16_t port() const { return server_.port(); }
  std::string origin() const { return server_.origin(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  int connections() const { return server_.connections(); }
  std::vector<Seen> seen() const { return server_.requests(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : seen()) out.push_back(request.target);
    return out;
  }

 private:
  vondo::testing::LoopbackHttpServer server_;
};

}  // namespace vondo::link_preview::testing
