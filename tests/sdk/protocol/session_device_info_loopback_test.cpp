// Device information read from the simulated device through a session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "sdk/protocol/area_info_command.h"
#include "sdk/protocol/device_info_command.h"
#include "tests/sdk/protocol/session_test_support.h"

using namespace sessiontest;

namespace {

const char k_answer[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
    "    <DevName>sim recorder</DevName>\n    <DevType>NVR</DevType>\n"
    "    <SN>SIM0001</SN>\n    <TotalChannel>2</TotalChannel>\n"
    "    <AlarmInCount>1</AlarmInCount>\n    <AlarmOutCount>1</AlarmOutCount>\n"
    "    <Sensor>0</Sensor>\n    <AudioMix>1</AudioMix>\n    <WebPort>80</WebPort>\n"
    "    <Channel0><Video Support=\"1\" Name=\"front\"/><Audio Support=\"1\" Type=\"2\" "
    "Sample=\"8000\" AudioChannel=\"1\"/><Talk Support=\"1\"/><Ptz Support=\"1\"/>"
    "<Channel Name=\"Front door\"/></Channel0>\n"
    "    <Channel1><Video Support=\"1\" Name=\"back\"/><Channel Name=\"Yard\"/></Channel1>\n"
    "</Message>\n";

class SessionDeviceInfoLoopback : public ::testing::TestWithParam<int> {};

TEST_P(SessionDeviceInfoLoopback, ReadThroughSessionAndPort) {
  session_harness_t h(GetParam(), fast_settings(), login_t::real);
  h.dev.answer(net::NET_CMD_DEVICE_INFO, 0, std::string(k_answer) + std::string(1, '\0'));
  ASSERT_EQ(0, h.start());
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  // The creation reference belongs to the command; the post takes its own.
  h.session->post_add_command(command_ref(get_device_info_command_t::create(w.callback())));
  ASSERT_EQ(0, w.wait());
  EXPECT_EQ(0, w.get<1>());
  const PROTO_DEV_INFO_RESP_& info = w.get<0>();
  EXPECT_EQ(std::string("sim recorder"), info.DevName);
  EXPECT_EQ(std::string("NVR"), info.DevType);
  EXPECT_EQ(std::string("SIM0001"), info.SN);
  EXPECT_EQ(2, info.TotalChannel);
  EXPECT_EQ(80, info.WebPort);
  EXPECT_EQ(0, info.Borrowed);
  ASSERT_NE(nullptr, info.channel(0));
  EXPECT_EQ(std::string("Front door"), info.channel(0)->ChannelName);
  EXPECT_EQ(8000, info.channel(0)->AudioSample);
  ASSERT_NE(nullptr, info.channel(1));
  EXPECT_EQ(0, info.channel(1)->AudioSupport);
  EXPECT_EQ(std::string("Yard"), info.channel(1)->ChannelName);
  // The request went out as it is fixed, and the answered command left the
  // session's list.
  auto sent = h.dev.frames_with(net::NET_CMD_DEVICE_INFO);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(105u, sent[0].length);
  EXPECT_TRUE(asynctest::eventually([&] { return h.working_count() == 0; }));
}

TEST_P(SessionDeviceInfoLoopback, RefusalStatusComesWithTheParsedRecord) {
  session_harness_t h(GetParam(), fast_settings(), login_t::real);
  h.dev.answer(net::NET_CMD_DEVICE_INFO, 7, "<Message><DevName>x</DevName></Message>");
  ASSERT_EQ(0, h.start());
  bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
  // The creation reference belongs to the command; the post takes its own.
  h.session->post_add_command(command_ref(get_device_info_command_t::create(w.callback())));
  ASSERT_EQ(0, w.wait());
  EXPECT_EQ(7, w.get<1>());
  EXPECT_EQ(std::string("x"), w.get<0>().DevName);
}

// Several queries of one kind in flight, answered together in one write:
// on version 1 answers go by kind, so each must reach a query still
// waiting, not one that the answer before it in the same read closed.
TEST_P(SessionDeviceInfoLoopback, BurstOfOneKindAnsweredInOneWriteReachesEveryQuery) {
  constexpr size_t k_each = 5;
  session_harness_t h(GetParam(), fast_settings(), login_t::real);
  h.dev.answer(net::NET_CMD_DEVICE_INFO, 0, std::string(k_answer) + std::string(1, '\0'));
  h.dev.answer(net::NET_CMD_AREA_INFO, 0, "<Message><Sn>S1</Sn><DevName>D</DevName></Message>");
  h.dev.set_answer_batch(2 * k_each);
  ASSERT_EQ(0, h.start());
  // (kind, status, device name) of every result.
  using seen_t = std::pair<std::string, int>;
  auto infos = value_log_t<seen_t>::make();
  auto areas = value_log_t<seen_t>::make();
  for (size_t i = 0; i < k_each; ++i) {
    h.session->post_add_command(
        command_ref(get_device_info_command_t::create([infos](PROTO_DEV_INFO_RESP_ r, int status) {
          infos->add({std::string(r.DevName, strnlen(r.DevName, sizeof r.DevName)), status});
        })));
    h.session->post_add_command(
        command_ref(get_area_info_command_t::create([areas](PROTO_AREA_INFO_RESP_ r, int status) {
          areas->add({std::string(r.DevName, strnlen(r.DevName, sizeof r.DevName)), status});
        })));
  }
  ASSERT_TRUE(infos->wait(k_each)) << infos->count() << " device answers of " << k_each;
  ASSERT_TRUE(areas->wait(k_each)) << areas->count() << " area answers of " << k_each;
  for (const seen_t& s : infos->values()) EXPECT_EQ(seen_t("sim recorder", 0), s);
  for (const seen_t& s : areas->values()) EXPECT_EQ(seen_t("D", 0), s);
  EXPECT_EQ(k_each, h.dev.count_with(net::NET_CMD_DEVICE_INFO));
  EXPECT_EQ(k_each, h.dev.count_with(net::NET_CMD_AREA_INFO));
  EXPECT_TRUE(asynctest::eventually([&] { return h.working_count() == 0; }));
  EXPECT_EQ(k_each, infos->count());
  EXPECT_EQ(k_each, areas->count());
}

INSTANTIATE_TEST_SUITE_P(Versions, SessionDeviceInfoLoopback, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
