// A LAN peer on loopback for the in-shell suites: the page asks the host to connect it to the page's own
// LAN listener with a sync handshake, to send frames and to read the frames the page sent it. It speaks
// the wire format through the transport's own frame codec.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "commands.hpp"
#include "lan_frame.hpp"

namespace vondo::testing {

class LanTestPeer {
 public:
  LanTestPeer() = default;
  LanTestPeer(const LanTestPeer&) = delete;
  LanTestPeer& operator=(const LanTestPeer&) = delete;
  ~LanTestPeer() { close(); }

  /** page_test_lan_peer_connect {port, discoveryTag, deviceId}, page_test_lan_peer_send (a raw body),
   *  page_test_lan_peer_read (the next frame's bytes, within 10 seconds). */
  void register_commands(commands::CommandTable& table) {
    using namespace commands;
    table.add("page_test_lan_peer_connect", Mode::Async, [this](CommandContext& c) -> Result<Reply> {
      auto port = arg<std::uint16_t>(c, "port");
      auto tag = arg<std::string>(c, "discoveryTag");
      auto id = arg<std::string>(c, "deviceId");
      if (!port.ok() || !tag.ok() || !id.ok()) return fail("bad arguments");
      close();
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(*port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("connect failed");
      const auto handshake = lan_frame::encode_handshake(*tag, *id);
      if (!handshake || !write(*handshake)) return fail("handshake failed");
      reader_ = std::make_unique<lan_frame::FrameReader>(fd_);
      return null_reply();
    });
    table.add("page_test_lan_peer_send", Mode::Sync, [this](CommandContext& c) -> Result<Reply> {
      auto body = binary_body(c);
      if (!body.ok() || fd_ < 0) return fail("not connected");
      const auto framed = lan_frame::frame((*body)->data(), (*body)->size());
      if (!framed || !write(*framed)) return fail("send failed");
      return null_reply();
    });
    table.add("page_test_lan_peer_read", Mode::Async, [this](CommandContext&) -> Result<Reply> {
      if (!reader_) return fail("not connected");
      reader_->set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      auto frame = lan_frame::read_frame(*reader_, lan_frame::kMaxPayload);
      if (!frame.ok()) return fail(frame.message());
      if (!*frame) return fail("the connection ended");
      return Reply(nlohmann::json(**frame));
    });
  }

 private:
  bool write(const lan_frame::Bytes& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void close() {
    reader_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::unique_ptr<lan_frame::FrameReader> reader_;
};

}  // namespace vondo::testing
