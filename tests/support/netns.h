// A network namespace made for one test: created with `ip netns add`,
// configured with `ip -n`, and always deleted again. Needs root and the
// `ip` tool; tests skip when it cannot be made.
#pragma once
#include <string>

namespace qvtest {

// Runs a shell command quietly; true when it succeeded.
bool run_quiet(const std::string& cmd);
// Runs a shell command; its exit status (-1 when it did not end normally)
// and its output, standard error included, appended to *out.
int run_with_output(const std::string& cmd, std::string* out);

class scoped_netns {
 public:
  scoped_netns();
  ~scoped_netns();
  scoped_netns(const scoped_netns&) = delete;
  scoped_netns& operator=(const scoped_netns&) = delete;

  // Empty when the namespace exists; otherwise why it could not be made.
  const std::string& unavailable() const { return why_; }
  const std::string& name() const { return name_; }
  // Runs `ip -n <name> <args>`; true on success.
  bool ip(const std::string& args) const;

  // Moves the calling thread into the namespace for its lifetime: sockets
  // it opens meanwhile live there (the SDK's workers serve them anyway).
  class enter_t {
   public:
    explicit enter_t(const scoped_netns& ns);
    ~enter_t();
    bool ok() const { return ok_; }

   private:
    int home_ = -1;
    bool ok_ = false;
  };

 private:
  std::string name_;
  std::string why_;
  bool made_ = false;
};

}  // namespace qvtest
