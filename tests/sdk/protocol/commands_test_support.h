// Device commands on a net port bound to the simulated device, placed the
// way the device session places them: registered on the port, sent, and
// told {0, 0, failure code, 0} when the link fails.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "sdk/protocol/area_info_command.h"
#include "sdk/protocol/playback_command.h"
#include "sdk/protocol/ptz_command.h"
#include "sdk/protocol/record_query_command.h"
#include "tests/sdk/protocol/netport_test_support.h"

namespace cmdtest {

using namespace netporttest;

// The session's failure code for a port error.
inline uint32_t link_failure_code(unsigned port_error) {
  return 0x40900000u | (port_error + 0x105u);
}

template <class P>
class session_harness_t : public port_harness_t<P> {
 public:
  static constexpr bool v2 = P::header_size == 16;

  session_harness_t() {
    this->on_strand([this] {
      this->port->error_callback = [this](unsigned e) { notify(link_failure_code(e)); };
    });
  }
  ~session_harness_t() {
    this->on_strand([this] {
      this->port->error_callback = nullptr;
      working_.clear();
    });
  }

  // Registers the command on the port and sends its request.
  void place(command_t* cmd) {
    command_ref c(cmd);
    this->on_strand([this, c] {
      this->port->i_add_command(c);
      working_.push_back(c);
      c->send(c->header, c->body);
    });
  }

  // The failure notice, as the session hands it to its commands.
  void notify(uint32_t code) {
    for (command_ref c : std::vector<command_ref>(working_)) {
      typename command_t::frame_callback cb = c->response_callback;
      cb(header_t{0, 0, code, 0}, retained<buffer*>());
    }
    sweep_closed();
  }

  // References the harness still holds on cmd (0 once it dropped it).
  int held(command_t* cmd) {
    int n = 0;
    this->on_strand([&] {
      sweep_closed();
      for (const command_ref& c : working_) n += c.get() == cmd;
    });
    return n;
  }

  // The sequence word the port gave the command.
  uint32_t sequence_of(command_t* cmd) {
    uint32_t s = 0;
    this->on_strand([&] { s = cmd->header.sequence; });
    return s;
  }

  // Lets everything queued on the strand run and drops closed commands,
  // so only references outside the port and session remain.
  void settle_all() {
    for (int i = 0; i < 3; ++i) this->settle();
    this->on_strand([this] { sweep_closed(); });
    this->settle();
  }

 private:
  void sweep_closed() {
    std::vector<command_ref> open;
    for (const command_ref& c : working_)
      if (!c->response_callback.empty()) open.push_back(c);
    working_.swap(open);
  }

  std::vector<command_ref> working_;  // on the strand only
};

// A device frame's body as text without its trailing NUL.
inline std::string body_text(const qvsim::device_frame_t& f) {
  std::string b = f.body;
  if (!b.empty() && b.back() == '\0') b.pop_back();
  return b;
}

// Each part occurs in text, after the one before it.
inline void expect_in_order(const std::string& text, std::initializer_list<const char*> parts) {
  size_t at = 0;
  for (const char* part : parts) {
    const size_t next = text.find(part);
    ASSERT_NE(std::string::npos, next) << part << "\n" << text;
    EXPECT_GT(next, at) << part;
    at = next;
  }
}

}  // namespace cmdtest
