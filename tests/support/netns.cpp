/*
 * Creates a network namespace per test through the ip tool, deletes it in the destructor, and lets
 * one thread switch into it with setns for the lifetime of an enter_t. Namespace names carry the
 * process id and a per-process serial. Before a new namespace is made, remove_stale deletes the
 * namespaces of test processes that no longer exist.
 */
#include "tests/support/netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qvtest {

bool run_quiet(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

int run_with_output(const std::string& cmd, std::string* out) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) *out += buf;
  int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {
bool run(const std::string& cmd) { return run_quiet(cmd); }

std::atomic<int> g_serial{0};

// Namespaces left by a test process that died before its clean-up.
void remove_stale() {
  DIR* d = opendir("/var/run/netns");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int pid = 0;
    // Only names of the form qvtest<pid>_ count. kill with signal 0 probes the pid without
    // signalling it, and only ESRCH marks the namespace as orphaned, so a permission error leaves
    // it alone.
    if (std::sscanf(e->d_name, "qvtest%d_", &pid) != 1 || pid <= 0) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) run(std::string("ip netns del ") + e->d_name);
  }
  closedir(d);
}
}  // namespace

scoped_netns::scoped_netns() {
  if (geteuid() != 0) {
    why_ = "network namespace tests need root";
    return;
  }
  if (!run("command -v ip")) {
    why_ = "network namespace tests need the ip tool (iproute2)";
    return;
  }
  remove_stale();
  // For example, process 4242 making its third namespace gets "qvtest4242_2".
  name_ = "qvtest" + std::to_string(getpid()) + "_" + std::to_string(g_serial.fetch_add(1));
  if (!run("ip netns add " + name_)) {
    why_ = "ip netns add " + name_ + " failed";
    return;
  }
  made_ = true;
}

scoped_netns::~scoped_netns() {
  if (made_) run("ip netns del " + name_);
}

bool scoped_netns::ip(const std::string& args) const {
  return made_ && run("ip -n " + name_ + " " + args);
}

scoped_netns::enter_t::enter_t(const scoped_netns& ns) {
  if (!ns.unavailable().empty()) return;
  // The calling thread's own namespace is saved, because setns moves only that thread.
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/var/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

scoped_netns::enter_t::~enter_t() {
  if (home_ < 0) return;
  if (ok_) setns(home_, CLONE_NEWNET);
  close(home_);
}

}  // namespace qvtest
