// The registry itself: its owned threads, its host, the peer records and their queues.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/application.hpp"
#include "sync.hpp"

namespace vondo::sync {

// Holds the shared state behind syncing: blocking queues for frames and browse events, peer
// records that own a descriptor and close their queue when destroyed, and the registry of threads.
// Producers push while a consumer blocks in pop or next; ending a queue lets what is left drain
// before the consumer gets an empty optional. The registry starts threads through spawn, and its
// shutdown sets closing_ first, then wakes whatever blocks on sockets or the generation, and joins
// until no thread is left.
bool Outgoing::push(Bytes frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_gone_ || closed_) return false;
    items_.push_back(std::move(frame));
  }
  ready_.notify_one();
  return true;
}

std::optional<Bytes> Outgoing::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Closing does not discard frames: with two queued at close, two more pops return them and the
  // third returns nullopt.
  ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  Bytes next = std::move(items_.front());
  items_.pop_front();
  return next;
}

void Outgoing::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Unlike close(), this throws the queued frames away and makes later pushes return false, so
// frames cannot pile up with nobody to send them.
void Outgoing::writer_gone() {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_gone_ = true;
  items_.clear();
}

Peer::Peer(std::shared_ptr<Outgoing> outgoing, std::string device_id, std::uint64_t serial, int shutdown_fd,
           bool inbound)
    : outgoing(std::move(outgoing)),
      device_id(std::move(device_id)),
      serial(serial),
      shutdown_fd(shutdown_fd),
      inbound(inbound) {}

// The source is left with a null queue and -1, so its destructor closes neither the queue nor the
// descriptor now held here.
Peer::Peer(Peer&& other) noexcept
    : outgoing(std::move(other.outgoing)),
      device_id(std::move(other.device_id)),
      serial(other.serial),
      shutdown_fd(std::exchange(other.shutdown_fd, -1)),
      inbound(other.inbound),
      verified(other.verified) {}

Peer& Peer::operator=(Peer&& other) noexcept {
  if (this == &other) return *this;
  // The record being replaced must let go of its own queue and descriptor first, or its popper
  // would wait on and the descriptor would leak.
  if (outgoing) outgoing->close();
  if (shutdown_fd >= 0) ::close(shutdown_fd);
  outgoing = std::move(other.outgoing);
  device_id = std::move(other.device_id);
  serial = other.serial;
  shutdown_fd = std::exchange(other.shutdown_fd, -1);
  inbound = other.inbound;
  verified = other.verified;
  return *this;
}

Peer::~Peer() {
  if (outgoing) outgoing->close();
  if (shutdown_fd >= 0) ::close(shutdown_fd);
}

// shutdown() ends the connection for every descriptor that refers to it, close() releases just
// this one. The -1 keeps a repeat call or the destructor from closing a number that may be in use
// again.
void Peer::shut_down() {
  if (shutdown_fd < 0) return;
  ::shutdown(shutdown_fd, SHUT_RDWR);
  ::close(shutdown_fd);
  shutdown_fd = -1;
}

bool BrowseEvents::push(BrowseEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full queue refuses the new event and keeps the older ones; false is the caller's only sign
    // of it.
    if (ended_ || items_.size() >= kMaxPendingEvents) return false;
    items_.push_back(std::move(event));
  }
  ready_.notify_one();
  return true;
}

void BrowseEvents::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  ready_.notify_all();
}

std::optional<BrowseEvent> BrowseEvents::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return ended_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  BrowseEvent next = std::move(items_.front());
  items_.pop_front();
  return next;
}

P2pState::P2pState() = default;

std::uint64_t P2pState::next_generation() {
  std::uint64_t value = 0;
  {
    std::lock_guard<std::mutex> lock(generation_mutex_);
    // Counted up under the mutex so that a waiter cannot test the old value and then sleep through
    // the notification.
    value = ++generation;
  }
  generation_changed_.notify_all();
  return value;
}

// True at once if the generation already differs from `seen` or closing has begun; false if
// `limit` passes first.
bool P2pState::wait_generation_change(std::uint64_t seen, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(generation_mutex_);
  return generation_changed_.wait_for(lock, limit, [&] { return closing_.load() || generation.load() != seen; });
}

P2pState::~P2pState() { shutdown(); }

// Must run outside the owned threads, since a thread cannot join itself.
void P2pState::shutdown() {
  // Set before anything is woken: spawn(), watch_socket() and the generation waiters all test it.
  closing_ = true;
  stopping = true;
  if (const int fd = listener_fd.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);  // wakes the accept loop
  {
    auto mdns_lock = mdns.lock_or_recover();
    if (*mdns_lock) (*mdns_lock)->shutdown();
    mdns_lock->reset();
  }
  next_generation();  // ends the redial threads
  // Threads may start others while they end (a handshake registering its peer): join until none is left.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(sockets_mutex_);
      for (const int fd : watched_sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    close_all_peers(*this);
    std::vector<OwnedThread> taken;
    {
      std::lock_guard<std::mutex> lock(threads_mutex_);
      // Taken under the lock but joined without it, because an ending thread that calls spawn()
      // needs threads_mutex_ to finish.
      taken.swap(threads_);
    }
    if (taken.empty()) break;
    for (auto& owned : taken) owned.thread.join();
  }
  // Closed after the joins, so no owned thread can still be using the number. The exchange leaves
  // -1, so the destructor's second pass does not close it again.
  if (const int fd = listener_fd.exchange(-1); fd >= 0) ::close(fd);
}

void P2pState::set_host(Host host) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (host_set_) return;
  host_ = std::move(host);
  host_set_ = true;
}

Host P2pState::host() {
  std::lock_guard<std::mutex> lock(host_mutex_);
  return host_;
}

// The caller holds threads_mutex_. Setting `ended` is a thread's last step, so these joins hardly
// wait.
void P2pState::reap_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->ended->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

bool P2pState::spawn(const char* name, std::function<void()> body) {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  // Tested under threads_mutex_: shutdown() sets closing_ before it takes the list, so a new
  // thread is either refused here or on a list that gets joined.
  if (closing_) return false;
  reap_locked();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([name, ended, body = std::move(body)] {
      // `name` is captured as a bare pointer and must still be valid when the thread starts. Linux
      // refuses names over 15 characters, which leaves the name unset.
      pthread_setname_np(pthread_self(), name);
      body();
      ended->store(true);
    });
    threads_.push_back({std::move(thread), ended});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void P2pState::watch_socket(int fd) {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  watched_sockets_.insert(fd);
  // Covers a socket added after shutdown() has gone through the set; the shared lock means one of
  // the two sees it.
  if (closing_) ::shutdown(fd, SHUT_RDWR);
}

// Call before closing the descriptor, or shutdown() could hit an unrelated one that got the same
// number.
void P2pState::unwatch_socket(int fd) {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  watched_sockets_.erase(fd);
}

// The callbacks hold `app` by reference, so it must outlive every copy of this host.
Host app_host(shell::Application& app) {
  Host host;
  host.emit = [&app](const std::string& event, const nlohmann::json& payload) { app.emit(event, payload); };
  host.send_channel = [&app](const shell::Channel& channel, Bytes bytes) {
    return app.send_channel(channel, std::move(bytes));
  };
  return host;
}

}  // namespace vondo::sync
