// Cloud-drive figures against the loopback drive double (run in a child process, so its memory is not
// counted): the upload of an archive (resumable start, then one PUT of the whole file), its download
// back into a new archive, the growth of this process's resident memory during each, and the time the
// sign-in listener takes to answer the browser's redirect. Targets: upload and download >= 100 MB/s
// each, resident growth <= 64 MiB, redirect answered <= 50 ms. Runs in a temporary home it removes.
//
//   vondo_bench_drive [MiB]   (default 1024)
#include "backup/drive.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "backup.hpp"
#include "backup/http.hpp"
#include "backup/loopback.hpp"
#include "support/drive_double.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vondo;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vondo_bench_drive: %s\n", message.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

/** The highest resident size seen while `work` runs, above the size before it. */
template <typename Work>
double resident_growth(Work work) {
  const double before = resident_mib();
  std::atomic<bool> done{false};
  std::atomic<double> peak{before};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), resident_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(0.0, peak.load() - before);
}

/** The double in a child process; its origin, and the pipe whose closing ends it. */
std::pair<std::string, int> start_double(pid_t& child) {
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) die("no pipes");
  child = ::fork();
  if (child < 0) die("cannot fork");
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    testing::DriveDouble drive;
    const std::string origin = drive.origin() + "\n";
    if (::write(out[1], origin.data(), origin.size()) < 0) ::_exit(1);
    ::close(out[1]);
    char sink[64];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    ::_exit(0);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string origin;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') origin += c;
  ::close(out[0]);
  if (origin.empty()) die("the drive double did not start");
  return {origin, in[1]};
}

/** POST /__double/control with `order`; the answer's JSON. */
nlohmann::json control(const std::string& origin, const nlohmann::json& order) {
  auto client = backup::http_client(origin, "");
  if (!client.ok()) die(client.message());
  CURL* h = client->get();
  const std::string url = origin + "/__double/control";
  const std::string body = order.dump();
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &backup::http::collect_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  if (curl_easy_perform(h) != CURLE_OK) die("the drive double does not answer");
  return nlohmann::json::parse(answer);
}

/** Milliseconds from connecting to the listener until its whole answer to the redirect was read. */
double redirect_answer_ms() {
  auto port = backup::oauth_loopback_start();
  if (!port.ok()) die(port.message());
  backup::LoopbackWait wait;
  wait.port = *port;
  auto pending = std::async(std::launch::async, [wait] { return backup::oauth_loopback_wait(wait); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the wait is polling by now
  const auto began = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("cannot reach the listener");
  const std::string request = "GET /?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char piece[4096];
  while (::recv(fd, piece, sizeof piece, 0) > 0) {
  }
  const double ms = seconds_since(began) * 1000;
  ::close(fd);
  if (!pending.get().ok()) die("the wait did not take the redirect");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib * 1024 * 1024;
  pid_t child = 0;
  const auto [origin, keep_alive] = start_double(child);  // before any thread of this process
  char home[] = "/tmp/vondo-bench-drive.XXXXXX";
  if (::mkdtemp(home) == nullptr) die("no temporary directory");
  ::setenv("XDG_CACHE_HOME", home, 1);

  auto archive = backup::new_archive();
  if (!archive.ok()) die(archive.message());
  {
    std::ofstream out(archive->path, std::ios::binary);
    std::vector<char> chunk(8 << 20);
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t written = 0; written < size; written += chunk.size()) {
      for (auto& byte : chunk) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<char>(x);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - written)));
    }
  }
  const std::string token = control(origin, {{"issueToken", 3600}})["accessToken"];
  backup::DriveLink link;
  link.upload_base = link.api_base = origin;

  Result<backup::HttpReply> up = fail("not run");
  auto began = Clock::now();
  const double up_growth =
      resident_growth([&] { up = backup::upload_archive(link, archive->name, token, "{}", "x/y"); });
  const double up_seconds = seconds_since(began);
  if (!up.ok() || up->status != 200) die("upload failed: " + (up.ok() ? up->body : up.message()));
  const std::string id = nlohmann::json::parse(up->body)["id"];

  Result<backup::DriveDownload> down = fail("not run");
  began = Clock::now();
  const double down_growth = resident_growth([&] { down = backup::download_archive(link, id, token); });
  const double down_seconds = seconds_since(began);
  if (!down.ok() || !down->archive_name) die("download failed: " + (down.ok() ? *down->body : down.message()));
  const bool same = down->archive_size == size &&
                    fs::file_size(*backup::archive_path(*down->archive_name)) == fs::file_size(archive->path);

  std::vector<double> answers;
  for (int i = 0; i < 30; ++i) answers.push_back(redirect_answer_ms());
  std::sort(answers.begin(), answers.end());

  const double megabytes = static_cast<double>(size) / 1e6;
  std::printf("drive upload   %6llu MiB  %7.1f MB/s  (target >= 100)  RSS growth %5.1f MiB (target <= 64)\n",
              static_cast<unsigned long long>(mib), megabytes / up_seconds, up_growth);
  std::printf("drive download %6llu MiB  %7.1f MB/s  (target >= 100)  RSS growth %5.1f MiB (target <= 64)%s\n",
              static_cast<unsigned long long>(mib), megabytes / down_seconds, down_growth,
              same ? "" : "  SIZE MISMATCH");
  std::printf("sign-in redirect answered: median %.2f ms, worst %.2f ms of %zu (target <= 50)\n",
              answers[answers.size() / 2], answers.back(), answers.size());

  (void)backup::discard_archive(archive->name);
  (void)backup::discard_archive(*down->archive_name);
  ::close(keep_alive);
  ::waitpid(child, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
