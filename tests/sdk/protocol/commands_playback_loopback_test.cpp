// Remote playback against the simulated device, versions 1 and 2.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/protocol/frame_record.h"
#include "sdk/runtime/times.h"
#include "tests/sdk/protocol/commands_test_support.h"

using namespace cmdtest;

namespace {

// What the frame callback saw.
struct frame_seen {
  bool end = false;
  bool null = false;
  int status = 0;
  // Copied only when a record was passed; it stays zero for a null record.
  _FRAME_INFO info{};
  uint32_t length = 0;
  // The bytes at f->data, length bytes long, including the leading info header.
  std::string data;
  bool zero = false;  // the whole record was zero
};

struct open_seen {
  PROTO_PLAYBACK_RESP_ params{};
  int status = 0;
};

// Every generated frame uses channel 5, stream type 1 and timestamp 1000, so the tests can tell a
// header passed on from the device from one built locally with the command's channel 3.
qvsim::media_frame_t media(uint16_t media_type, uint16_t frame_type, std::string payload) {
  qvsim::media_frame_t m;
  m.channel = 5;
  m.media_type = media_type;
  m.stream_type = 1;
  m.frame_type = frame_type;
  m.timestamp = 1000;
  m.payload = std::move(payload);
  return m;
}

template <class P>
struct Playback : ::testing::Test {
  session_harness_t<P> h;
  std::shared_ptr<value_log_t<open_seen>> opens = value_log_t<open_seen>::make();
  std::shared_ptr<value_log_t<frame_seen>> frames = value_log_t<frame_seen>::make();
  std::shared_ptr<value_log_t<int>> controls = value_log_t<int>::make();
  playback_command_t* cmd = nullptr;  // the creator's reference

  // post_close only queues the close, so settle_all runs it on the strand before the reference
  // count is checked and the creator's reference is dropped.
  ~Playback() override {
    if (cmd) {
      cmd->post_close();
      h.settle_all();
      EXPECT_EQ(1, cmd->ref_count()) << "only the creator's reference is left";
      cmd->release();
    }
  }

  void open(int channel = 3) {
    PROTO_PLAYBACK_REQ_ req{};
    req.channel = channel;
    std::strcpy(req.file_name, "/rec/a.264");
    req.play_time = 1234567890123LL;
    req.play_mode = 1;
    // A negative start and an end above the signed 32-bit maximum of 2147483647 check that both
    // times reach the wire as full 64-bit decimals.
    req.start_time = -5;
    req.end_time = 4000000000LL;
    std::strcpy(req.key, "k");
    req.frame_type = 2;
    // The callbacks capture copies of the shared logs rather than this.
    auto opens_log = opens;
    auto frames_log = frames;
    cmd = playback_command_t::create(
        req, [opens_log](PROTO_PLAYBACK_RESP_ r, int status) { opens_log->add({r, status}); },
        [frames_log](bool end, PROTO_FRAME_DATA_* f, int status) {
          frame_seen s;
          s.end = end;
          s.null = f == nullptr;
          s.status = status;
          if (f) {
            // Compared against an all-zero record to detect the end mark.
            static const PROTO_FRAME_DATA_ zero{};
            s.zero = std::memcmp(f, &zero, sizeof zero) == 0;
            s.info = f->info;
            s.length = f->length;
            if (f->data) s.data.assign(reinterpret_cast<const char*>(f->data), f->length);
          }
          frames_log->add(s);
        });
    // The strand is set before the command is placed on the port.
    cmd->set_strand(h.strand);
    h.place(cmd);
  }
};

using protocols = ::testing::Types<qv_v1_protocol, qv_v2_protocol>;
TYPED_TEST_SUITE(Playback, protocols);

TYPED_TEST(Playback, OpenFramesPauseResumeEndAndStop) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  qvsim::sim_device_t::playback_script_t script;
  script.open_body =
      "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"1280\" Height=\"720\"/>"
      "<Audio Format=\"2\" Channel=\"1\" Sample=\"8000\"/><ContinuousTime>3600</ContinuousTime></Message>";
  script.frames = {media(3, 1, "key"), media(3, 0, "p1"), media(4, 9, "aud"), media(3, 0, "p2")};
  // The device sends the first two frames at once and the remaining two only after a resume.
  script.first_burst = 2;
  h.dev.set_playback(script);
  // Taken before the open, so first-protocol timestamps, which are stamped at handling time, must
  // be at least this.
  const uint64_t before = static_cast<uint64_t>(times_r::get_sys_millseconds());
  this->open(3);

  ASSERT_TRUE(this->opens->wait(1));
  const open_seen o = this->opens->at(0);
  EXPECT_EQ(0, o.status);
  // Format 1, fps 25, Weight as width 1280, height 720, audio format 2, one channel, 8000 samples,
  // 3600 continuous time, and a trailing 0.
  const PROTO_PLAYBACK_RESP_ expected{1, 25, 1280, 720, 2, 1, 8000, 3600, 0};
  EXPECT_EQ(0, std::memcmp(&expected, &o.params, sizeof expected));
  ASSERT_TRUE(this->frames->wait(2));

  auto sent = h.dev.frames_with(0x0702);
  ASSERT_EQ(1u, sent.size());
  // The fields must appear in this order in the request text.
  expect_in_order(body_text(sent[0]),
                  {"<Channel>3</Channel>", "<FileName>/rec/a.264</FileName>",
                   "<PlayTime>1234567890123</PlayTime>", "<PlayMode>1</PlayMode>",
                   "<StartTime>-5</StartTime>", "<EndTime>4000000000</EndTime>", "<Key>k</Key>",
                   "<FrameType>2</FrameType>"});
  const uint32_t seq = h.sequence_of(this->cmd);
  // The second protocol gives the first command sequence 1; the first protocol uses 0.
  EXPECT_EQ(h.v2 ? 1u : 0u, seq);

  this->cmd->pause(this->controls->sink());
  ASSERT_TRUE(this->controls->wait(1));
  EXPECT_EQ(0, this->controls->at(0));
  EXPECT_EQ(2u, this->frames->count()) << "paused: nothing more until resumed";
  auto pauses = h.dev.frames_with(0x0707);
  ASSERT_EQ(1u, pauses.size());
  EXPECT_EQ(seq, pauses[0].sequence) << "the stream's own sequence ties the request to it";
  EXPECT_EQ(0u, pauses[0].length);

  this->cmd->resume(this->controls->sink());
  ASSERT_TRUE(this->controls->wait(2));
  EXPECT_EQ(0, this->controls->at(1));
  // Five records: four frames and the end mark.
  ASSERT_TRUE(this->frames->wait(5));
  auto got = this->frames->values();
  ASSERT_EQ(5u, got.size());
  const char* payloads[] = {"key", "p1", "aud", "p2"};
  for (int i = 0; i < 4; ++i) {
    const frame_seen& f = got[i];
    SCOPED_TRACE(i);
    EXPECT_FALSE(f.end);
    EXPECT_EQ(0, f.status);
    EXPECT_EQ(FRAME_INFO_SIZE + std::strlen(payloads[i]), f.length);
    EXPECT_EQ(payloads[i], f.data.substr(FRAME_INFO_SIZE));
    _FRAME_INFO in_data;
    std::memcpy(&in_data, f.data.data(), sizeof in_data);
    if (h.v2) {
      // The device's own header, passed on; audio gets the coding of the
      // open answer's format 2 in the record only.
      EXPECT_EQ(5, in_data.channel);
      // Index 2 is the audio frame, media 4; its record frame type becomes 6, while the header
      // inside the data keeps the device's 9.
      EXPECT_EQ(i == 2 ? 4 : 3, f.info.media_type);
      EXPECT_EQ(i == 2 ? 6 : script.frames[i].frame_type, f.info.frame_type);
      EXPECT_EQ(script.frames[i].frame_type, in_data.frame_type);
      EXPECT_EQ(1000u, f.info.timestamp);
    } else {
      // Built here: the command's channel, playback media, stream type 1,
      // the frame type from the status word, the time of handling.
      EXPECT_EQ(3, f.info.channel);
      EXPECT_EQ(FRAME_MEDIA_PLAYBACK, f.info.media_type);
      EXPECT_EQ(1, f.info.stream_type);
      EXPECT_EQ(script.frames[i].frame_type, f.info.frame_type);
      EXPECT_GE(f.info.timestamp, before);
      // On the first protocol the info at the front of the data matches the record's info byte for
      // byte.
      EXPECT_EQ(0, std::memcmp(&in_data, &f.info, sizeof in_data));
    }
  }
  EXPECT_TRUE(got[4].end);
  // The end mark arrives as an all-zero record with status 0.
  EXPECT_TRUE(got[4].zero);
  EXPECT_EQ(0, got[4].status);

  this->cmd->stop(this->controls->sink());
  ASSERT_TRUE(this->controls->wait(3));
  EXPECT_EQ(0, this->controls->at(2));
  // The stop is reported before it is sent, so the device count is polled.
  ASSERT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0705) == 1; }));
  EXPECT_EQ(seq, h.dev.frames_with(0x0705)[0].sequence);
  h.settle_all();
  EXPECT_EQ(3u, this->controls->count()) << "the device's stop answer reaches nobody again";
  EXPECT_TRUE(this->cmd->is_open) << "stopping leaves the closing to the owner";
}

// A record closed just before this one opened may still have a frame and
// its end mark on the way; they come before this open's answer (version 1
// frames carry no sequence to tell the records apart) and reach nobody.
// The frames after the answer are this record's.
TYPED_TEST(Playback, FramesBeforeTheOpenAnswerBelongToAnEarlierRecord) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  this->open();  // no script yet: the device keeps the open unanswered
  ASSERT_TRUE(asynctest::eventually([&] { return h.dev.count_with(0x0702) == 1; }));
  const uint32_t seq = h.dev.frames_with(0x0702)[0].sequence;
  // A different sequence on the second protocol; on the first, frames carry 0, so only their
  // arrival before the answer can mark them as earlier.
  const uint32_t earlier = h.v2 ? seq + 7 : 0;
  h.dev.send_media(0x0703, earlier, media(3, 0, "earlier record"));
  // The earlier record's end mark on the same sequence, with an empty body.
  h.dev.send(qvsim::device_frame_t{0x0704, 0, 0, earlier, std::string()});
  qvsim::device_frame_t answer;
  answer.command = 0x0702 | qvsim::sim_device_t::k_answer_flag;
  answer.sequence = seq;
  answer.body = "<Message><Video Format=\"1\"/></Message>";
  h.dev.send(answer);
  h.dev.send_media(0x0703, seq, media(3, 1, "this record"));
  ASSERT_TRUE(this->opens->wait(1));
  EXPECT_EQ(0, this->opens->at(0).status);
  ASSERT_TRUE(this->frames->wait(1));
  // Settling shows that the earlier frame and its end mark reached nobody.
  h.settle_all();
  const auto got = this->frames->values();
  ASSERT_EQ(1u, got.size());
  EXPECT_FALSE(got[0].end);
  EXPECT_EQ("this record", got[0].data.substr(FRAME_INFO_SIZE));
}

TYPED_TEST(Playback, RefusedOpenClosesAndControlsAnswerNotRunning) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  qvsim::sim_device_t::playback_script_t script;
  // A nonzero open status: the device refuses, even though it sends a body.
  script.open_status = 0x40900110u;
  script.open_body = "<Message><Video Format=\"1\"/></Message>";
  h.dev.set_playback(script);
  this->open();
  ASSERT_TRUE(this->opens->wait(1));
  EXPECT_EQ(0x40900110, this->opens->at(0).status);
  const PROTO_PLAYBACK_RESP_ zero{};
  const open_seen refused = this->opens->at(0);
  EXPECT_EQ(0, std::memcmp(&zero, &refused.params, sizeof zero));

  this->cmd->pause(this->controls->sink());
  this->cmd->stop(this->controls->sink());
  ASSERT_TRUE(this->controls->wait(2));
  // Both controls are answered NET_ERR_NOT_RUNNING instead of being sent.
  EXPECT_EQ(static_cast<int>(NET_ERR_NOT_RUNNING), this->controls->at(0));
  EXPECT_EQ(static_cast<int>(NET_ERR_NOT_RUNNING), this->controls->at(1));
  h.settle_all();
  // A refused open closes the command itself.
  EXPECT_FALSE(this->cmd->is_open);
  EXPECT_TRUE(h.dev.frames_with(0x0707).empty()) << "nothing is sent for a closed playback";
  EXPECT_TRUE(h.dev.frames_with(0x0705).empty());
  EXPECT_EQ(1u, this->opens->count());
  EXPECT_EQ(0u, this->frames->count());
}

TYPED_TEST(Playback, FailureWhileRunningReachesTheFrameCallbackAndAWaitingPause) {
  auto& h = this->h;
  ASSERT_NE(0, h.bind());
  qvsim::sim_device_t::playback_script_t script;
  script.open_body = "<Message><Audio Format=\"7\"/></Message>";
  script.frames = {media(3, 1, "key"), media(3, 0, "never")};
  script.first_burst = 1;
  h.dev.set_playback(script);
  // The device answers the pause with nothing but one more frame, which
  // puts the play state back to running before the link fails.
  h.dev.set_handler([](qvsim::sim_device_t& d, const qvsim::device_frame_t& f) {
    // The mask drops the upper bits of the code, so only 0x0707 requests are taken; the handler
    // returns false for every other code.
    if ((f.command & 0xFFFF) != 0x0707) return false;
    // Sent on the pause's own sequence and connection.
    d.send_media(0x0703, f.sequence, media(4, 9, "late"), f.connection);
    return true;
  });
  this->open();
  ASSERT_TRUE(this->frames->wait(1));
  this->cmd->pause(this->controls->sink());
  ASSERT_TRUE(this->frames->wait(2));
  const frame_seen late = this->frames->at(1);
  if (h.v2) {
    EXPECT_EQ(FRAME_TYPE_AUDIO_UNKNOWN, late.info.frame_type) << "audio format 7 is unknown";
  }
  // The pause is still waiting, since the device sent a frame instead of an answer.
  EXPECT_EQ(0u, this->controls->count());

  // Dropping the connection fails both the running stream and the waiting pause.
  ASSERT_TRUE(h.dev.close_connection(-1, true));
  ASSERT_TRUE(this->frames->wait(3));
  ASSERT_TRUE(this->controls->wait(1));
  const frame_seen failed = this->frames->at(2);
  EXPECT_FALSE(failed.end);
  EXPECT_TRUE(failed.null);
  EXPECT_GE(static_cast<uint32_t>(failed.status), 0x40900105u);
  // The waiting pause is answered with the same failure status as the null frame record.
  EXPECT_EQ(failed.status, this->controls->at(0));
  h.settle_all();
  EXPECT_TRUE(this->cmd->is_open) << "a failure while running leaves the closing to the owner";
  EXPECT_EQ(1u, this->controls->count());
  EXPECT_EQ(3u, this->frames->count());
}

}  // namespace
