// Device information read from the simulated device through a session.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Versions, SessionDeviceInfoLoopback, ::testing::Values(1, 2),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
