// The simulated peers for a run of the app: the simulated platform with
// the fixtures' accounts and the fixture account's cameras "Front door"
// and "Garage", which the platform lists online at their loopback
// addresses, all on loopback, and
// the push token service at the port the app registers with. Prints the
// platform's address on one line, then serves until its standard input
// closes or it is stopped. The token service's registrations are logged on
// standard error. The platform also holds a page and a bit of alarms of
// today for that account. "--reply-delay-ms N" makes every platform reply
// wait N ms, as over a slow link. "--control FIFO" takes lines that change the link
// while it runs (a road's steps send them): a number of ms for the reply
// delay, "silent" for a platform that stops answering, "answer" for one
// that answers again; the FIFO is made when it does not exist. A line may
// carry a tag after a space ("300 TAG"): once the change is applied, the
// tag is appended as a line to the FIFO's name with ".applied" (emptied at
// the start), so a sender can tell the change is in effect.
// QV_PEERS_CONTROL_HOLD_MS=N holds each control line N ms before it is
// applied, as a busy machine may (for tests of the senders).
// QV_PEERS_HOLD=ACCOUNT:CALL:MS[,...] holds every CALL (a platform
// operation such as "Logout" or "AuthenticateV2") of ACCOUNT that long
// before it is handled, and logs that account's calls with their sessions.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "demo/live_road.h"
#include "demo/patrol_peers.h"
#include "sdk/connection/connection_settings.h"
#include "sdk/interface/qvsdk.h"
#include "sim/device/sim_camera.h"
#include "sim/device/sim_camera_audio.h"
#include "sim/device/sim_live_feed.h"
#include "sim/media/h264_source.h"
#include "sim/platform/sim_pictures.h"
#include "sim/platform/sim_service.h"

namespace {
// The fixture account's camera and the key it is logged in with.
constexpr const char* k_camera_sn = "QV0000000101";
constexpr const char* k_camera_key = "key-101";
// The account's second camera, beside the first in its group, so that a
// swipe on the live page has a neighbour to move to. The fixture lists it
// as last seen long ago (offline); here it reports at the platform's time.
constexpr const char* k_second_camera_sn = "QV0000000102";
constexpr const char* k_second_camera_key = "key-102";
// The port the app sends its push registrations to.
constexpr uint16_t kTokenServicePort = 80;
// The camera's rights: every right of the live page (0x10 to 0x200), so the
// main job can talk and arm, reading alarms (0x400000) for the messages tab
// and the recordings kept on devices (0x4) for the recordings page.
// Media type of recorded frames played back.
constexpr uint16_t k_playback_media = 3;
constexpr const char* k_camera_rights = "4195316";
// The cameras' picture: lavfi's test pattern with its clock, 30 s at 25
// pictures a second before it loops.
constexpr const char* k_camera_pattern = "testsrc2";
constexpr int k_pattern_frames = 750;

// Alarms of today (in UTC, the app's zone here) for the messages tab: a
// minute apart up to now, none before midnight; the two newest unread. For
// the fixture account one more than a page of them, so that pulling the
// list up loads a second page; a few for the account whose first device in
// the platform's order grants reading them. The platform lists them oldest
// first.
constexpr size_t kAlarmPageSize = 20;
struct todays_alarms_t {
  const char* account;
  const char* id_prefix;
  const char* sn;
  const char* device_name;
  int count;
};
constexpr todays_alarms_t kTodaysAlarms[] = {
    {"alice", "t", "QV0000000001", "Front door", static_cast<int>(kAlarmPageSize) + 3},
    {"frank", "f", "QVSIM00000601", "Yard camera", 4},
};
void add_todays_alarms(qvsim::sim_service_t& service) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  const std::time_t midnight = now - (today.tm_hour * 3600 + today.tm_min * 60 + today.tm_sec);
  const char* contents[] = {"Motion detected", "Door opened", "Video lost"};
  // The platform serves three snapshots itself, each alarm one of them.
  std::string urls[3];
  for (int i = 0; i < 3; ++i) {
    // Appended piecewise: the release compiler misjudges "t" + number.
    std::string path = "/alarm/t";
    path += std::to_string(i + 1);
    path += ".png";
    urls[i] = service.picture_url(path);
    service.serve_picture(path, "image/png",
                          qvsim::sim_png_picture(64, 48, static_cast<uint8_t>(200 - 60 * i), 90,
                                                 static_cast<uint8_t>(60 + 60 * i)));
  }
  service.set_alarm_page_size(kAlarmPageSize);
  std::lock_guard<std::mutex> g(service.records().m);
  for (const todays_alarms_t& a : kTodaysAlarms)
    for (int i = a.count - 1; i >= 0; --i) {
      const std::time_t at = std::max(midnight, now - 60 * (i + 1));
      std::tm t{};
      gmtime_r(&at, &t);
      char dtime[32];
      std::strftime(dtime, sizeof dtime, "%Y-%m-%d %H:%M:%S", &t);
      std::string id = a.id_prefix;
      id += std::to_string(i + 1);
      service.records().items.push_back({"alarm",
                                         {{"account", a.account},
                                          {"ID", id},
                                          {"ImageUrl", urls[i % 3]},
                                          {"Content", contents[i % 3]},
                                          {"SN", a.sn},
                                          {"DeviceName", a.device_name},
                                          {"State", i < 2 ? "0" : "1"},
                                          {"Dtime", dtime}}});
    }
}

// Starts a camera that logs in with `key` and has the platform list it at
// its loopback address; false when it cannot start.
bool start_camera(qvsim::sim_camera_t& camera, const qvsim::sim_camera_spec_t& spec,
                  const char* key, qvsim::sim_service_t& service) {
  camera.dev.check_login(connection_settings().login_salt, key);
  std::string error;
  if (!camera.start(&error)) {
    std::fprintf(stderr, "qvpeers: cannot start the simulated camera \"%s\": %s\n",
                 spec.name.c_str(), error.c_str());
    return false;
  }
  const std::string address = "127.0.0.1:" + std::to_string(camera.dev.port());
  service.set_device_field(spec.sn, "URI", "tcp://" + address);
  std::fprintf(stderr, "qvpeers: camera %s \"%s\" at %s\n", spec.sn.c_str(), spec.name.c_str(),
               address.c_str());
  return true;
}
}  // namespace

namespace {
// One recording the camera keeps, for the recordings page's remote search:
// a short clip played back whole on request.
bool teach_camera_records(qvsim::sim_device_t& dev, std::string* error) {
  qvsim::h264_stream_spec spec;
  spec.frames = 100;
  spec.gop = 25;
  const std::vector<uint8_t> h264 = qvsim::make_h264_stream(spec, error);
  if (h264.empty()) return false;
  qvsim::sim_device_t::playback_script_t script;
  script.open_body =
      "<Message><Video Format=\"1\" Fps=\"25\" Weight=\"176\" Height=\"144\"/>"
      "<ContinuousTime>4</ContinuousTime></Message>";
  script.frames = qvsim::camera_media(qvsim::camera_frames(h264), spec.fps);
  for (auto& m : script.frames) m.media_type = k_playback_media;
  // Played at the record's own pace, as a camera plays it.
  script.paced = true;
  dev.set_playback(std::move(script));
  dev.set_records(0, {{"2024-05-06 08:00:00", "2024-05-06 08:00:04", "/rec/front-door.264", 1}});
  return true;
}
// One line of the control FIFO applied to the platform; false when it is
// not a control.
bool apply_control(qvsim::sim_platform_t& platform, const std::string& line) {
  if (line == "silent") {
    platform.set_silent(true);
  } else if (line == "answer") {
    platform.set_silent(false);
  } else if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos &&
             line.size() < 7) {
    platform.set_reply_delay(std::atoi(line.c_str()));
  } else {
    std::fprintf(stderr, "qvpeers: unknown control \"%s\"\n", line.c_str());
    return false;
  }
  std::fprintf(stderr, "qvpeers: platform link: %s\n", line.c_str());
  return true;
}

// A control line's tag: short, and plain enough to be one line of the
// confirmations file.
bool plain_tag(const std::string& tag) {
  return !tag.empty() && tag.size() <= 64 &&
         tag.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
             std::string::npos;
}

// Where the control lines' confirmations go, and how long each line is held
// before it is applied.
struct control_t {
  int fifo = -1;
  int applied = -1;
  int hold_ms = 0;
};

// One line of the control FIFO: applied, then its tag confirmed.
void take_control_line(qvsim::sim_platform_t& platform, const control_t& control,
                       const std::string& line) {
  const size_t space = line.find(' ');
  const std::string tag = space == std::string::npos ? "" : line.substr(space + 1);
  if (space != std::string::npos && !plain_tag(tag)) {
    std::fprintf(stderr, "qvpeers: unknown control \"%s\"\n", line.c_str());
    return;
  }
  if (control.hold_ms > 0) ::usleep(static_cast<useconds_t>(control.hold_ms) * 1000);
  if (!apply_control(platform, line.substr(0, space)) || tag.empty()) return;
  const std::string text = tag + "\n";
  if (::write(control.applied, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::fprintf(stderr, "qvpeers: cannot confirm control \"%s\"\n", line.c_str());
}

// The holds of QV_PEERS_HOLD; false when it is malformed.
bool apply_holds(qvsim::sim_service_t& service, const char* spec) {
  std::string rest = spec ? spec : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string one = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t a = one.find(':');
    const size_t b = a == std::string::npos ? a : one.find(':', a + 1);
    const std::string ms = b == std::string::npos ? "" : one.substr(b + 1);
    if (b == std::string::npos || a == 0 || b == a + 1 || ms.empty() || ms.size() > 7 ||
        ms.find_first_not_of("0123456789") != std::string::npos)
      return false;
    service.hold_call(one.substr(0, a), one.substr(a + 1, b - a - 1), std::atoi(ms.c_str()));
    std::fprintf(stderr, "qvpeers: holding %s of %s for %s ms\n",
                 one.substr(a + 1, b - a - 1).c_str(), one.substr(0, a).c_str(), ms.c_str());
  }
  return true;
}

// Serves until standard input closes, applying the control FIFO's lines
// (when there is one) as they come.
void serve_until_input_closes(qvsim::sim_platform_t& platform, const control_t& control) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {control.fifo, POLLIN, 0}};
    if (::poll(fds, control.fifo >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char buf[512];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
    if (control.fifo >= 0 && fds[1].revents != 0) {
      const ssize_t n = ::read(control.fifo, buf, sizeof buf);
      if (n > 0) pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        take_control_line(platform, control, pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      // A line never ended is not kept growing.
      if (pending.size() > sizeof buf) pending.clear();
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  int reply_delay_ms = 0;
  std::string control_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reply-delay-ms" && i + 1 < argc) {
      reply_delay_ms = std::atoi(argv[++i]);
    } else if (arg == "--control" && i + 1 < argc) {
      control_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qvpeers [--reply-delay-ms N] [--control FIFO]\n");
      return 2;
    }
  }
  control_t control;
  if (!control_path.empty()) {
    if (::mkfifo(control_path.c_str(), 0600) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "qvpeers: cannot make %s\n", control_path.c_str());
      return 1;
    }
    // Opened for writing too, so it never reads as ended between writers.
    control.fifo = ::open(control_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (control.fifo < 0 || ::fstat(control.fifo, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      std::fprintf(stderr, "qvpeers: %s is no FIFO\n", control_path.c_str());
      return 1;
    }
    const std::string applied = control_path + ".applied";
    control.applied =
        ::open(applied.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (control.applied < 0) {
      std::fprintf(stderr, "qvpeers: cannot make %s\n", applied.c_str());
      return 1;
    }
    const char* hold = std::getenv("QV_PEERS_CONTROL_HOLD_MS");
    const std::string hold_ms = hold ? hold : "";
    if (!hold_ms.empty()) {
      if (hold_ms.size() > 6 || hold_ms.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "qvpeers: QV_PEERS_CONTROL_HOLD_MS takes a number of ms\n");
        return 2;
      }
      control.hold_ms = std::atoi(hold_ms.c_str());
    }
  }
  // The cameras' clips are encoded once per build and kept.
  qvsim::keep_clips_in(qvsim::default_clip_folder());
  sdk_init();
  qvsim::sim_platform_t platform;
  platform.set_reply_delay(reply_delay_ms);
  qvsim::sim_service_t service(platform);
  qvsim::sim_camera_spec_t spec;
  spec.name = "Front door";
  spec.sn = k_camera_sn;
  // A test pattern with a running clock, half a minute long.
  spec.source = k_camera_pattern;
  spec.frames = k_pattern_frames;
  qvsim::sim_camera_t camera(2, spec);
  if (!start_camera(camera, spec, k_camera_key, service)) return 1;
  // The camera's microphone tone (AAC), talk-back, PTZ and arming.
  qvsim::sim_camera_audio_t sound(camera.dev, qvsim::sim_audio_kind::aac);
  std::string error;
  if (!sound.start(&error)) {
    std::fprintf(stderr, "qvpeers: cannot start the simulated camera's sound: %s\n", error.c_str());
    return 1;
  }
  if (!teach_camera_records(camera.dev, &error)) {
    std::fprintf(stderr, "qvpeers: cannot make the camera's recording: %s\n", error.c_str());
    return 1;
  }
  service.set_device_field(k_camera_sn, "PowerValue", k_camera_rights);
  qvsim::sim_camera_spec_t second_spec;
  second_spec.name = "Garage";
  second_spec.sn = k_second_camera_sn;
  second_spec.colour = "blue";
  // The same pattern in other colours, so the two are told apart.
  second_spec.source = k_camera_pattern;
  second_spec.filter = "hue=h=180";
  second_spec.frames = k_pattern_frames;
  qvsim::sim_camera_t second(2, second_spec);
  if (!start_camera(second, second_spec, k_second_camera_key, service)) return 1;
  service.set_device_field(k_second_camera_sn, "LoginKey", k_second_camera_key);
  // Seen at the platform's clock (to the second): online.
  service.set_device_field(k_second_camera_sn, "LastUpdate", service.server_time().substr(0, 19));
  if (!start_simulated_platform(service)) return 1;
  if (!apply_holds(service, std::getenv("QV_PEERS_HOLD"))) {
    std::fprintf(stderr, "qvpeers: QV_PEERS_HOLD takes ACCOUNT:CALL:MS[,...]\n");
    return 2;
  }
  teach_patrol_road(service);
  add_todays_alarms(service);
  std::printf("qvpeers: platform 127.0.0.1:%u\n", static_cast<unsigned>(platform.port()));
  std::fflush(stdout);
  qvsim::sim_platform_t token;
  token.on("SaveDeviceToken", [](const qvsim::platform_request_t& r) {
    std::fprintf(stderr, "qvpeers: SaveDeviceToken for %s, status %s, sound %s, cookie %s\n",
                 qvsim::request_param(r, "username").c_str(),
                 qvsim::request_param(r, "status").c_str(),
                 qvsim::request_param(r, "sound").c_str(), r.header("Cookie").c_str());
    return qvsim::soap_ok("SaveDeviceToken", "0", {}, true);
  });
  if (token.start(kTokenServicePort))
    std::fprintf(stderr, "qvpeers: token service 127.0.0.1:%u\n", unsigned{kTokenServicePort});
  else
    std::fprintf(stderr, "qvpeers: token service: port %u cannot be bound\n",
                 unsigned{kTokenServicePort});
  serve_until_input_closes(platform, control);
  if (control.fifo >= 0) ::close(control.fifo);
  if (control.applied >= 0) ::close(control.applied);
  token.stop();
  platform.stop();
  sound.stop();
  second.stop();
  camera.stop();
  return 0;
}
