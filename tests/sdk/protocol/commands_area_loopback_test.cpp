// Alarm area query, arming and disarming against the simulated device,
// versions 1 and 2.
#include <gtest/gtest.h>

#include "tests/sdk/protocol/commands_test_support.h"

using namespace cmdtest;

namespace {

// What a result callback saw of the area record.
struct sensor_seen {
  // Stays false, with zero id and type, when the record held a null pointer in that sensor slot.
  bool present = false;
  int id = 0;
  int type = 0;
};
// One area slot copied out of the record; present is false when the slot's pointer was null, and
// sensors_null tells a missing sensor array apart from an empty sensor list.
struct area_seen {
  bool present = false;
  int id = 0;
  std::string name;
  int emergency = 0;
  int channel = 0;
  uint32_t sensor_num = 0;
  bool sensors_null = true;
  std::vector<sensor_seen> sensors;
};
// Plain copies of everything the callback saw, so the checks can run after the callback has
// returned and the record is out of reach.
struct areas_seen {
  int status = 0;
  bool owned = false;  // the record the callback got owns its arrays
  std::string sn;
  std::string dev_name;
  uint32_t area_count = 0;
  int area_started = 0;
  // Kept apart from area_count so that a missing array can be told from a zero count.
  bool areas_null = true;
  std::vector<area_seen> areas;
};

// Copies each field out of the record: strnlen bounded by the array size keeps a field filled to
// its last byte from reading past the array, and each loop stops at once when its array pointer is
// null, whatever the count says.
areas_seen summary_of(const PROTO_AREA_INFO_RESP_& r, int status) {
  areas_seen s;
  s.status = status;
  s.owned = r.Borrowed == 0;
  s.sn.assign(r.Sn, strnlen(r.Sn, sizeof r.Sn));
  s.dev_name.assign(r.DevName, strnlen(r.DevName, sizeof r.DevName));
  s.area_count = r.AreaCount;
  s.area_started = r.AreaStarted;
  s.areas_null = r.Areas == nullptr;
  for (uint32_t i = 0; r.Areas && i < r.AreaCount; ++i) {
    area_seen a;
    const PROTO_AREA_INFO_AREA_* e = r.Areas[i];
    if (e) {
      a.present = true;
      a.id = e->AreaID;
      a.name.assign(e->AreaName, strnlen(e->AreaName, sizeof e->AreaName));
      a.emergency = e->Emergency;
      a.channel = e->Channel;
      a.sensor_num = e->SensorNum;
      a.sensors_null = e->Sensors == nullptr;
      for (uint32_t j = 0; e->Sensors && j < e->SensorNum; ++j) {
        sensor_seen x;
        // A null sensor pointer still adds a slot, marked absent, so slot positions stay those of
        // the record.
        if (e->Sensors[j]) x = {true, e->Sensors[j]->SensorID, e->Sensors[j]->SensorType};
        a.sensors.push_back(x);
      }
    }
    s.areas.push_back(a);
  }
  return s;
}

template <class P>
struct AreaCommands : ::testing::Test {
  session_harness_t<P> h;

  // Runs one area query against whatever the device answers.
  areas_seen query() {
    // The callback captures the log by shared pointer, so the log stays alive as long as the
    // callback does.
    auto log = value_log_t<areas_seen>::make();
    bas::callback<void(PROTO_AREA_INFO_RESP_, int)> cb = [log](PROTO_AREA_INFO_RESP_ r, int status) {
      log->add(summary_of(r, status));
    };
    retained<get_area_info_command_t*> cmd = get_area_info_command_t::create(cb);
    h.place(cmd.get());
    // Waiting for the first result and then settling gives a second call the chance to arrive
    // before the count is checked; a ref count of one means only cmd, the test's own hold, is
    // left.
    EXPECT_TRUE(log->wait(1));
    h.settle_all();
    EXPECT_EQ(1u, log->count());
    EXPECT_EQ(1, cmd->ref_count()) << "the command dropped its own references";
    // With no result an empty summary is returned, so the checks that follow fail instead of
    // reading from an empty log.
    return log->count() ? log->at(0) : areas_seen{};
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(AreaCommands, protocols);

TYPED_TEST(AreaCommands, NestedAreasAndSensorSlotsBoundedByTheChildren) {
  auto& h = this->h;
  // The harness must bind before any command is placed.
  ASSERT_NE(0, h.bind());
  const std::string name300(300, 'n');
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>"
      "<Sn>ABCDEFGHIJKLMNOPQRST</Sn><DevName>" + name300 + "</DevName><AreaStarted>1</AreaStarted>"
      // SensorNum 3, two children: two slots.
      "<Area AreaID=\"1\" AreaName=\"Hall\" Emergency=\"2\" Channel=\"3\" SensorNum=\"3\">"
      "<Sensor SensorID=\"11\" SensorType=\"1\"/><Sensor SensorID=\"12\" SensorType=\"2\"/></Area>"
      // Nested below another element; SensorNum 2 with four children, an
      // element of another name between them.
      "<Zone><Area AreaID=\"2\" SensorNum=\"2\"><Sensor SensorID=\"21\"/><Note/>"
      "<Sensor SensorID=\"22\"/><Sensor SensorID=\"23\"/><Sensor SensorID=\"24\"/></Area></Zone>"
      // A huge count with one child; a sensor that is no direct child.
      "<Area AreaID=\"3\" SensorNum=\"2147483647\"><Sensor SensorID=\"31\"/><x><Sensor SensorID=\"39\"/></x></Area>"
      "<Area AreaID=\"4\" SensorNum=\"-1\"><Sensor SensorID=\"41\"/><Sensor SensorID=\"42\"/></Area>"
      // SensorNum 0: the children are ignored.
      "<Area AreaID=\"5\" SensorNum=\"0\"><Sensor SensorID=\"51\"/></Area>"
      "</Message>";
  // The answer body is sent followed by one NUL byte.
  h.dev.answer(0x1203, 0, body + std::string(1, '\0'));
  areas_seen s = this->query();

  EXPECT_EQ(0, s.status);
  EXPECT_TRUE(s.owned);
  // Of the 20 letters sent as Sn only the first 13 are kept; of the 300-character DevName, 259.
  EXPECT_EQ("ABCDEFGHIJKLM", s.sn);
  EXPECT_EQ(std::string(259, 'n'), s.dev_name);
  EXPECT_EQ(1, s.area_started);
  ASSERT_EQ(5u, s.area_count);
  ASSERT_EQ(5u, s.areas.size());
  for (const area_seen& a : s.areas) ASSERT_TRUE(a.present);

  EXPECT_EQ(1, s.areas[0].id);
  EXPECT_EQ("Hall", s.areas[0].name);
  EXPECT_EQ(2, s.areas[0].emergency);
  EXPECT_EQ(3, s.areas[0].channel);
  // The slot count is the smaller of SensorNum and the number of direct Sensor children: SensorNum
  // 3 against 2 children gives 2.
  ASSERT_EQ(2u, s.areas[0].sensor_num);
  EXPECT_EQ(11, s.areas[0].sensors[0].id);
  EXPECT_EQ(1, s.areas[0].sensors[0].type);
  EXPECT_EQ(12, s.areas[0].sensors[1].id);
  EXPECT_EQ(2, s.areas[0].sensors[1].type);

  // Area 2 is found although it sits under Zone; SensorNum 2 against four Sensor children gives 2,
  // the Note element counts for nothing, and sensors 21 and 22 fill the slots.
  EXPECT_EQ(2, s.areas[1].id);
  EXPECT_EQ("", s.areas[1].name);
  ASSERT_EQ(2u, s.areas[1].sensor_num);
  EXPECT_EQ(21, s.areas[1].sensors[0].id);
  EXPECT_EQ(22, s.areas[1].sensors[1].id);

  // The huge count is cut down to the one direct child; sensor 39 under x is not counted.
  ASSERT_EQ(1u, s.areas[2].sensor_num);
  EXPECT_EQ(31, s.areas[2].sensors[0].id);
  // SensorNum -1 with two children also gives two slots.
  ASSERT_EQ(2u, s.areas[3].sensor_num);
  EXPECT_EQ(42, s.areas[3].sensors[1].id);

  // SensorNum 0 leaves no slots and no sensor array, although a Sensor child is present.
  EXPECT_EQ(0u, s.areas[4].sensor_num);
  EXPECT_TRUE(s.areas[4].sensors_null);
}

TYPED_TEST(AreaCommands, AnswersWithoutAreasOrBodyAndALostLink) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  // The answer has no AreaStarted and no Area, so AreaStarted reads 0 and the area array is null.
  h.dev.answer(0x1203, 0, "<Message><Sn>S1</Sn><DevName>D</DevName></Message>");
  areas_seen s = this->query();
  EXPECT_EQ("S1", s.sn);
  EXPECT_EQ("D", s.dev_name);
  EXPECT_EQ(0, s.area_started);
  EXPECT_EQ(0u, s.area_count);
  EXPECT_TRUE(s.areas_null);

  // A status of 5 with an empty body reaches the callback unchanged, and every field is empty.
  h.dev.answer(0x1203, 5, "");
  s = this->query();
  EXPECT_EQ(5, s.status);
  EXPECT_EQ("", s.sn);
  EXPECT_EQ(0u, s.area_count);

  // The silent device takes the request and never answers it; by now it has seen three area
  // queries, two from the calls above and this one.
  h.dev.set_silent(true);
  auto log = value_log_t<areas_seen>::make();
  retained<get_area_info_command_t*> cmd = get_area_info_command_t::create(
      [log](PROTO_AREA_INFO_RESP_ r, int status) { log->add(summary_of(r, status)); });
  h.place(cmd.get());
  ASSERT_TRUE(h.dev.wait_frames(3));
  auto sent = h.dev.frames_with(0x1203);
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(0u, sent[2].length) << "the area query has no body";
  // Closing the connection from the device side ends the pending query with a status no lower than
  // 0x40900105 and no area array.
  ASSERT_TRUE(h.dev.close_connection(-1, true));
  ASSERT_TRUE(log->wait(1));
  h.settle_all();
  EXPECT_GE(static_cast<uint32_t>(log->at(0).status), 0x40900105u);
  EXPECT_TRUE(log->at(0).areas_null);
  EXPECT_EQ(1u, log->count());
  EXPECT_EQ(1, cmd->ref_count());
}

TYPED_TEST(AreaCommands, ArmAndDisarm) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  // The arm code is answered with 0 and the disarm code with 0x2A.
  h.dev.answer(0x1201, 0, "");
  h.dev.answer(0x1202, 0x0000002A, "");
  auto results = value_log_t<int>::make();
  // Arm uses area 0 and a null extra text. Both commands report into the one log in order of
  // arrival, so arm is placed and awaited before disarm is placed.
  retained<set_alarm_command_t*> arm = set_alarm_command_t::create(0, nullptr, results->sink());
  retained<reset_alarm_command_t*> disarm = reset_alarm_command_t::create(7, "x&y", results->sink());
  h.place(arm.get());
  ASSERT_TRUE(results->wait(1));
  h.place(disarm.get());
  ASSERT_TRUE(results->wait(2));
  h.settle_all();
  EXPECT_EQ(0, results->at(0));
  EXPECT_EQ(0x2A, results->at(1)) << "a device status reaches the caller unchanged";
  EXPECT_EQ(1, arm->ref_count());
  EXPECT_EQ(1, disarm->ref_count());

  auto a = h.dev.frames_with(0x1201);
  auto d = h.dev.frames_with(0x1202);
  ASSERT_EQ(1u, a.size());
  ASSERT_EQ(1u, d.size());
  // The arm body is sent with its terminating NUL, and the frame's length counts that byte.
  EXPECT_EQ('\0', a[0].body.back());
  EXPECT_EQ(a[0].body.size(), a[0].length);
  const std::string arm_xml = body_text(a[0]);
  EXPECT_NE(std::string::npos, arm_xml.find("<AreaID>0</AreaID>")) << arm_xml;
  // A null extra text still writes an empty Expand element, in either of its two XML spellings,
  // and it comes after AreaID.
  EXPECT_TRUE(arm_xml.find("<Expand />") != std::string::npos ||
              arm_xml.find("<Expand></Expand>") != std::string::npos)
      << arm_xml;
  EXPECT_LT(arm_xml.find("<AreaID>"), arm_xml.find("<Expand"));
  const std::string disarm_xml = body_text(d[0]);
  EXPECT_NE(std::string::npos, disarm_xml.find("<AreaID>7</AreaID>")) << disarm_xml;
  // The & in the extra text is escaped in the XML.
  EXPECT_NE(std::string::npos, disarm_xml.find("<Expand>x&amp;y</Expand>")) << disarm_xml;
}

}  // namespace
