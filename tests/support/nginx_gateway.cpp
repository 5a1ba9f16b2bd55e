/*
 * Runs nginx as a child process that proxies a loopback port to the upstream port. start makes a
 * temporary folder, then start_once writes a configuration naming a free port, spawns nginx on it
 * and polls until a connect succeeds. start retries with fresh ports, because a free port can be
 * taken before nginx binds it. pid_ and port_ are set only once nginx accepts connections, so stop
 * does nothing until then. The destructor stops nginx and removes the folder.
 */
#include "tests/support/nginx_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace qvtest {

namespace {

// How long nginx may take to start listening, or to end once told.
constexpr int k_start_wait_ms = 10000;
constexpr int k_stop_wait_ms = 5000;
// A free port another process took between the look and nginx's bind.
constexpr int k_port_tries = 5;

// A successful connect on loopback is the readiness test; the probe connection is closed at once.
bool accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string conf_text(const std::string& dir, uint16_t port, uint16_t upstream,
                      const nginx_gateway_options& o) {
  std::ostringstream c;
  // With daemon off and master_process off, the spawned process is nginx itself, so the pid that
  // posix_spawn returns is the one that stop signals and reaps. Every file nginx writes lies
  // inside dir.
  c << "daemon off;\n"
    << "master_process off;\n"
    << "worker_processes 1;\n"
    << "pid " << dir << "/nginx.pid;\n"
    << "error_log " << dir << "/error.log info;\n"
    << "events { worker_connections 128; }\n"
    << "http {\n"
    << "  access_log off;\n"
    << "  client_body_temp_path " << dir << "/body;\n"
    << "  proxy_temp_path " << dir << "/proxy;\n"
    << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
    << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
    << "  scgi_temp_path " << dir << "/scgi;\n"
    << "  client_max_body_size 64m;\n"
    << "  keepalive_timeout " << o.keepalive_timeout_ms << "ms;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port << ";\n"
    << "    location / {\n"
    << "      proxy_pass http://127.0.0.1:" << upstream << ";\n"
    << "      proxy_read_timeout " << o.proxy_read_timeout_ms
    << "ms;\n"
    // A request the platform lost is never sent to it a second time.
    << "      proxy_next_upstream off;\n"
    << "    }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

}  // namespace

nginx_gateway::nginx_gateway(uint16_t upstream_port, nginx_gateway_options options)
    : upstream_(upstream_port), options_(options) {}

nginx_gateway::~nginx_gateway() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string nginx_gateway::log() const {
  return dir_.empty() ? std::string() : read_text(dir_ + "/error.log");
}

bool nginx_gateway::start() {
  if (access(k_binary, X_OK) != 0) {
    error_ = std::string(k_binary) + " is missing: scripts/install-deps.sh installs it";
    return false;
  }
  // The folder is kept across retries and restarts, so the destructor removes it once.
  if (dir_.empty()) {
    char tmpl[] = "/tmp/qv-nginx-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error_ = "no folder for nginx's files";
      return false;
    }
    dir_ = tmpl;
  }
  for (int i = 0; i < k_port_tries; ++i) {
    if (start_once(free_port(SOCK_STREAM))) return true;
  }
  return false;
}

bool nginx_gateway::start_once(uint16_t port) {
  if (port == 0) {
    error_ = "no free port";
    return false;
  }
  const std::string conf = dir_ + "/nginx.conf";
  {
    std::ofstream f(conf, std::ios::trunc);
    f << conf_text(dir_, port, upstream_, options_);
    if (!f) {
      error_ = "cannot write " + conf;
      return false;
    }
  }
  // -p makes the folder nginx's prefix. -e sends even the errors from before the configuration is
  // read to the folder's log, so log() can explain a failed start.
  std::vector<std::string> args = {k_binary, "-e", dir_ + "/error.log", "-p", dir_ + "/",
                                   "-c",     conf};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, k_binary, nullptr, nullptr, argv.data(), environ) != 0) {
    error_ = "nginx could not be started";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_start_wait_ms);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // A child that has already ended (and is reaped here) failed to start, for example on a port
    // taken since free_port looked; start then tries another port.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx ended at its start: " + log();
      return false;
    }
    if (accepts(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After the start wait the child is killed and reaped, so no process is left behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  error_ = "nginx did not listen in time: " + log();
  return false;
}

void nginx_gateway::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_stop_wait_ms);
  // waitpid returns 0 while the child still runs. Any other result, the pid or -1, ends the loop;
  // after SIGTERM, SIGKILL follows once the stop wait has passed.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
  port_ = 0;
}

}  // namespace qvtest
