/*
 * Builds the XML answers and display frames of a simulated camera, and the camera itself.
 * Construction fixes the login answer. start makes the H.264 clip and registers the answers before
 * the device listens, then drives a live feed that plays the clip's frames in a loop.
 */
#include "sim/device/sim_camera.h"

namespace qvsim {

namespace {
constexpr uint16_t k_frame_osd = 9;
constexpr size_t k_frame_header = 16;
// The display document starts 40 bytes into the received frame, which is 24 bytes into the payload
// after the 16-byte header.
constexpr size_t k_osd_xml_offset = 40;
constexpr uint16_t k_media_live_video = 1;
}  // namespace

std::string camera_device_info(const sim_camera_spec_t& spec) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n<DevName>" + spec.name +
                  "</DevName><DevType>IPC</DevType><SN>" + spec.sn + "</SN><TotalChannel>" +
                  std::to_string(spec.channels) +
                  "</TotalChannel><AlarmInCount>1</AlarmInCount><AlarmOutCount>0</AlarmOutCount>"
                  "<Sensor>0</Sensor>";
  // There is one ChannelN block per channel: two channels give <Channel0> and <Channel1>.
  for (int i = 0; i < spec.channels; ++i) {
    const std::string n = std::to_string(i);
    s += "<Channel" + n +
         "><Video Support=\"1\" Name=\"main\"/><Audio Support=\"1\" Type=\"5\" "
         "Sample=\"8000\" AudioChannel=\"1\"/><Talk Support=\"1\"/><Ptz Support=\"0\"/>"
         "<Channel Name=\"cam" +
         n + "\"/></Channel" + n + ">";
  }
  // The answer ends with a NUL byte, kept as part of the string.
  return s + "</Message>\n" + std::string(1, '\0');
}

std::string camera_video_answer(const sim_camera_spec_t& spec, int channel) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n    <Channel>" +
         std::to_string(channel) + "</Channel>\n    <Video Encoding=\"1\" ImageWidth=\"" +
         std::to_string(spec.width) + "\" ImageHeight=\"" + std::to_string(spec.height) +
         "\" Fps=\"" + std::to_string(spec.fps) + "\" GopSize=\"" + std::to_string(spec.fps) +
         "\" />\n</Message>\n";
}

std::string camera_area_answer(bool armed) {
  return std::string("<Message><AreaStarted>") + (armed ? "1" : "0") +
         "</AreaStarted><AreaCount>0</AreaCount></Message>" + std::string(1, '\0');
}

media_frame_t osd_frame(int piece, const std::string& xml) {
  media_frame_t m;
  m.media_type = k_media_live_video;
  m.frame_type = k_frame_osd;
  // The receiver sees the 16-byte frame header in front of the payload.
  std::string p(k_osd_xml_offset - k_frame_header, '\0');
  // The piece number goes big-endian into the first two payload bytes: piece 258 gives 0x01, then
  // 0x02.
  p[0] = static_cast<char>((piece >> 8) & 0xFF);
  p[1] = static_cast<char>(piece & 0xFF);
  m.payload = p + xml;
  return m;
}

sim_camera_t::sim_camera_t(int version, sim_camera_spec_t s) : dev(version), spec(std::move(s)) {
  sim_device_t::login_answer_t a;
  // Version 2 yields <Ver>2.0</Ver>.
  a.body = "<Message><Ver>" + std::to_string(version) + ".0</Ver></Message>";
  dev.answer_login(a);
}

sim_camera_t::~sim_camera_t() { stop(); }

bool sim_camera_t::start(std::string* error) {
  h264_stream_spec clip;
  clip.width = spec.width;
  clip.height = spec.height;
  clip.fps = spec.fps;
  clip.frames = spec.frames;
  // One key picture per second, matching the GopSize in the video answer.
  clip.gop = spec.fps;
  clip.source = spec.source.empty() ? "color=c=" + spec.colour : spec.source;
  clip.filter = spec.filter;
  const auto stream = make_h264_stream(clip, error);
  if (stream.empty()) return false;
  // Answers are registered before dev.start, so the very first request already finds them.
  dev.serve_live(camera_video_answer(spec, 0), "");
  dev.answer(k_device_info, 0, camera_device_info(spec));
  dev.answer(k_area_info, 0, camera_area_answer(spec.armed));
  if (!dev.start()) {
    if (error) *error = "the device did not start";
    return false;
  }
  feed_ = std::make_unique<sim_live_feed_t>(dev, camera_media(camera_frames(stream), spec.fps),
                                            1000 / (spec.fps > 0 ? spec.fps : 25));
  feed_->start();
  return true;
}

void sim_camera_t::stop() {
  // The feed stops before the device it streams through.
  if (feed_) feed_->stop();
  dev.stop();
}

size_t sim_camera_t::send_osd(int piece, const std::string& xml) {
  return dev.stream_live(k_video_open, {osd_frame(piece, xml)});
}

}  // namespace qvsim
