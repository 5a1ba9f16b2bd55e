// PTZ orders against the simulated device, versions 1 and 2.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sdk/protocol/commands_test_support.h"

using namespace cmdtest;

namespace {

template <class P>
struct PtzCommand : ::testing::Test {
  session_harness_t<P> h;

  // A PTZ order placed on the port; the test keeps one reference of its
  // own to watch the count.
  struct placed_t {
    // The test's own reference, which keeps the command alive after the port lets go of it.
    retained<ptz_command_t*> cmd;
    std::shared_ptr<value_log_t<int>> results = value_log_t<int>::make();
    // Whether the command was still open at the moment each result was reported.
    std::shared_ptr<value_log_t<bool>> open_at_report = value_log_t<bool>::make();
  };
  placed_t place(int channel, int dir, int speed, const char* name = "") {
    placed_t p;
    PROTO_PTZ_REQ_ req{};
    req.channel = channel;
    req.direction = dir;
    req.speed = speed;
    // The request was zeroed, so copying at most size - 1 bytes keeps the last byte of name a NUL.
    std::strncpy(req.name, name, sizeof req.name - 1);
    // Reads the command's state while it reports.
    auto cmd_slot = std::make_shared<ptz_command_t*>(nullptr);
    bas::callback<void(int)> on_result = [results = p.results, open = p.open_at_report,
                                          cmd_slot](int status) {
      open->add((*cmd_slot)->is_open);
      results->add(status);
    };
    ptz_command_t* c = ptz_command_t::create(req, on_result);
    *cmd_slot = c;
    p.cmd = c;
    h.place(c);
    return p;
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(PtzCommand, protocols);

TYPED_TEST(PtzCommand, RequestOnTheWireAndStatusZero) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  // Status 0 with an empty body.
  h.dev.answer(0x0401, 0, "");
  auto p = this->place(3, PTZ_LEFT, 5);
  ASSERT_TRUE(p.results->wait(1));
  EXPECT_EQ(0, p.results->at(0));
  EXPECT_TRUE(p.open_at_report->at(0)) << "a device status is reported before the close";

  auto sent = h.dev.frames_with(0x0401);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(sent[0].body.size(), sent[0].length);
  ASSERT_FALSE(sent[0].body.empty());
  EXPECT_EQ('\0', sent[0].body.back()) << "the length counts one NUL";
  const std::string xml = body_text(sent[0]);
  // body_text has removed the single trailing NUL, and none remains inside the XML.
  EXPECT_EQ(std::string::npos, xml.find('\0'));
  expect_in_order(
      xml, {"<Message>", "<Channel>3</Channel>", "<Dir>2</Dir>", "<Speed>5</Speed>", "<Name"});
  EXPECT_EQ(h.v2 ? 1u : 0u, sent[0].sequence);

  h.settle_all();
  EXPECT_FALSE(p.cmd->is_open);
  // The port no longer holds the command once it has settled.
  EXPECT_EQ(0, h.held(p.cmd.get()));
  EXPECT_EQ(1, p.cmd->ref_count()) << "only the test's reference is left";
  EXPECT_EQ(1u, p.results->count());
}

TYPED_TEST(PtzCommand, DeviceStatusesAndFailureStatuses) {
  struct row {
    uint32_t status;
    bool open_at_report;  // device statuses are reported before the close
  };
  // The first two statuses are reported while the command is still open, the last two only after
  // it has closed.
  const row rows[] = {{0x409000FFu, true}, {7u, true}, {0x40900100u, false}, {0x40900200u, false}};
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  for (const row& r : rows) {
    h.dev.answer(0x0401, r.status, "");
    auto p = this->place(1, PTZ_ZOOM_IN, 1);
    ASSERT_TRUE(p.results->wait(1)) << std::hex << r.status;
    h.settle_all();
    EXPECT_EQ(static_cast<int>(r.status), p.results->at(0));
    EXPECT_EQ(r.open_at_report, p.open_at_report->at(0)) << std::hex << r.status;
    EXPECT_EQ(1u, p.results->count());
    // After each row, only the test's own reference remains.
    EXPECT_EQ(1, p.cmd->ref_count()) << std::hex << r.status;
  }
}

TYPED_TEST(PtzCommand, LostLinkReportsOnceWithoutLeakOrDoubleRelease) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  // The device stays silent, so the order can only end by failure.
  h.dev.set_silent(true);
  auto p = this->place(1, PTZ_UP, 5);
  // Waits until the request reaches the device, so it is pending when the link drops.
  ASSERT_TRUE(h.dev.wait_frames(1));
  ASSERT_TRUE(h.dev.close_connection(-1, true));
  ASSERT_TRUE(p.results->wait(1));
  EXPECT_GE(static_cast<uint32_t>(p.results->at(0)), 0x40900105u);
  EXPECT_FALSE(p.open_at_report->at(0));
  // A second notice finds nothing left to tell.
  h.on_strand([&] { h.notify(0x40900105u); });
  h.settle_all();
  EXPECT_EQ(1u, p.results->count());
  EXPECT_EQ(1, p.cmd->ref_count());
}

// A press and its release in quick succession, both answered in one write:
// on version 1 both answers are of one kind, and the release's must not be
// lost to the press that the first answer closed.
TYPED_TEST(PtzCommand, PressAndReleaseAnsweredInOneWrite) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  h.dev.answer(0x0401, 0, "");
  // The device holds its answers back until it has two, then sends both in one write.
  h.dev.set_answer_batch(2);
  auto press = this->place(1, PTZ_LEFT, 5);
  auto release = this->place(1, PTZ_STOP, 0);
  ASSERT_TRUE(press.results->wait(1));
  ASSERT_TRUE(release.results->wait(1)) << "the release's answer was lost";
  h.settle_all();
  for (auto* p : {&press, &release}) {
    EXPECT_EQ(0, p->results->at(0));
    EXPECT_EQ(1u, p->results->count());
    EXPECT_FALSE(p->cmd->is_open);
    EXPECT_EQ(1, p->cmd->ref_count()) << "only the test's reference is left";
  }
  auto sent = h.dev.frames_with(0x0401);
  ASSERT_EQ(2u, sent.size());
  // The second request is the release, with PTZ_STOP's direction on the wire.
  EXPECT_NE(std::string::npos, body_text(sent[1]).find("<Dir>6</Dir>"));
}

TYPED_TEST(PtzCommand, ForeignAnswerStillReleasesTheCaller) {
  auto& h = this->h;
  if (!h.v2) GTEST_SKIP() << "version 1 routes answers by code, so none of another code arrives";
  ASSERT_NE(0, h.bind());
  h.dev.set_handler([](qvsim::sim_device_t& d, const qvsim::device_frame_t& f) {
    if ((f.command & 0xFFFF) != 0x0401) return false;
    // Answers the PTZ request with a different code on the same sequence, which the caller hears
    // as NET_ERR_UNEXPECTED_ANSWER.
    d.send({0x80000502, 0, 0, f.sequence, ""}, f.connection);
    return true;
  });
  auto p = this->place(1, PTZ_DOWN, 5);
  ASSERT_TRUE(p.results->wait(1));
  h.settle_all();
  EXPECT_EQ(static_cast<int>(NET_ERR_UNEXPECTED_ANSWER), p.results->at(0));
  EXPECT_EQ(1u, p.results->count());
  EXPECT_EQ(1, p.cmd->ref_count());
}

}  // namespace
