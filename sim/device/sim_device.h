// A simulated camera on 127.0.0.1 for tests and the demo run.
//
// It listens on an ephemeral port, accepts any number of connections and
// speaks the device protocol's framing with a 12-byte (version 1) or 16-byte
// (version 2) header of big-endian words. Every complete frame it receives
// is recorded; requests are answered from a script (code -> status, body),
// or by a handler installed by the test. It can also push media frames and
// misbehave on request: a malformed header, writes split into single bytes,
// silence, and an abrupt close (reset).
//
//   qvsim::sim_device_t dev(2);
//   dev.start();
//   dev.answer(0x0502, 0, "<Message>...</Message>");
//   ... connect an SDK socket to 127.0.0.1:dev.port() ...
//   dev.wait_frames(1);
//   dev.send_media(0x0102, seq, {0, 1, 0, 1, 1000, "payload"});
//   dev.stop();
//
// The device runs one thread of its own (poll over the listening socket,
// the connections and a wake-up pipe); it shares no code with the SDK, so
// the SDK's codec is checked against an independent one.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/relay/sim_relay.h"

namespace qvsim {

// One frame as it crosses the wire. For frames the device sends, `length`
// is taken from the body unless `explicit_length` is set.
struct device_frame_t {
  uint32_t command = 0;
  uint32_t length = 0;
  uint32_t status = 0;
  uint32_t sequence = 0;  // always 0 on version 1
  std::string body;
  int connection = 0;  // id of the connection it arrived on (1, 2, ...)
  bool explicit_length = false;
  int64_t received_ms = 0;  // steady-clock milliseconds when it was complete
};

// A media frame: on version 1 the frame type travels in the status word and
// the body is the payload; on version 2 the body begins with the 16-byte
// frame header (little-endian fields) followed by the payload.
struct media_frame_t {
  uint16_t channel = 0;
  uint16_t media_type = 0;
  uint16_t stream_type = 0;
  uint16_t frame_type = 0;
  uint64_t timestamp = 0;
  std::string payload;
};

// Wire helpers, usable by tests to build expected bytes.
std::string encode_header(uint32_t command, uint32_t length, uint32_t status, uint32_t sequence,
                          uint32_t header_size);
std::string encode_frame(const device_frame_t& f, uint32_t header_size);
std::string encode_frame_info(const media_frame_t& m);

class sim_device_t {
 public:
  // Longest any call waits for the peer.
  static constexpr int k_wait_ms = 5000;
  static constexpr uint32_t k_answer_flag = 0x80000000u;
  static constexpr uint16_t k_heartbeat = 0x0A01;

  // Called on the device thread for every complete frame received (the
  // script is not consulted when it returns true). It may send.
  using handler_t = std::function<bool(sim_device_t&, const device_frame_t&)>;

  // version 1 or 2. The heartbeat (0x0A01) is answered with status 0 until
  // the script says otherwise.
  explicit sim_device_t(int version);
  ~sim_device_t();
  sim_device_t(const sim_device_t&) = delete;
  sim_device_t& operator=(const sim_device_t&) = delete;

  bool start();
  void stop();
  unsigned short port() const { return port_; }
  // Listens on this IPv4 address instead of 127.0.0.1 (before start).
  void set_listen_address(std::string address) { listen_address_ = std::move(address); }
  int version() const { return version_; }
  uint32_t header_size() const { return header_size_; }

  // --- script
  // Requests with this code (low 16 bits, answer flag clear) are answered
  // with {code | answer flag, body length, status, the request's sequence}.
  void answer(uint16_t code, uint32_t status, std::string body);
  void forget(uint16_t code);
  void set_handler(handler_t h);
  // Records what arrives, answers nothing.
  void set_silent(bool on);
  // Every later write goes out one byte per system call.
  void set_bytewise(bool on);
  // Scripted answers (the heartbeat's aside) are held per connection until
  // n of them are due, then go out together in one write, as a device that
  // answers a burst of requests at once; 0 sends each as it is due.
  void set_answer_batch(size_t n);

  // --- recordings kept on the device
  struct record_file_t {
    std::string start_time;
    std::string end_time;
    std::string file_name;
    int record_type = 0;
  };
  // Record queries (0x0701) are answered with this list as FileInfo1..n.
  void set_records(int channel, const std::vector<record_file_t>& files,
                   const std::string& month_result = std::string(), uint32_t status = 0);

  // A recording played on request: the open request (0x0702) gets
  // {0x0702 | answer flag, open_status, open_body}; unless that status is
  // non-zero, the first `first_burst` frames follow as 0x0703 messages,
  // the rest after a resume (0x0708), then the end marker (0x0704). Pause
  // (0x0707), resume and stop (0x0705) are answered with control_status;
  // after a stop nothing more is sent. Frames carry the open request's
  // sequence word.
  struct playback_script_t {
    uint32_t open_status = 0;
    std::string open_body;
    std::vector<media_frame_t> frames;
    size_t first_burst = SIZE_MAX;
    uint32_t control_status = 0;
    // The frames go out at the pace of their time stamps, as a camera
    // plays a record, from a thread of the device's own (a pause holds
    // them), instead of all at once.
    bool paced = false;
    // How long each paced frame takes the device to get out (a busy camera
    // or link); the pace holds as long as the time stamps leave room.
    std::chrono::milliseconds send_cost{0};
  };
  void set_playback(playback_script_t script);

  // --- sending; connection -1 is the newest connection
  bool send(const device_frame_t& f, int connection = -1);
  bool send_media(uint16_t code, uint32_t sequence, const media_frame_t& m, int connection = -1);
  bool send_raw(const std::string& bytes, int connection = -1);
  // A header whose command word has a reserved bit set (0x01000101).
  bool send_malformed_header(int connection = -1);
  // Closes the connection: abort sends a reset instead of an orderly end.
  bool close_connection(int connection = -1, bool abort = true);

  // --- observing
  std::vector<device_frame_t> frames() const;
  // Frames received with this command word.
  std::vector<device_frame_t> frames_with(uint32_t command) const;
  // How many of them, without copying their bodies (a poll that copied a
  // 16 MiB frame each time would hold the lock the receiver needs).
  size_t count_with(uint32_t command) const;
  // Every byte received on the connection, in order.
  std::string raw(int connection = -1) const;
  bool wait_frames(size_t n, int ms = k_wait_ms) const;
  bool wait_raw(int connection, size_t n, int ms = k_wait_ms) const;
  bool wait_connections(int n, int ms = k_wait_ms) const;
  // True once the client has ended the connection (or it was reset).
  bool wait_closed(int connection = -1, int ms = k_wait_ms) const;
  int connections() const;
  int newest_connection() const;
  // Malformed frames the client sent (the device drops the connection).
  int protocol_errors() const;
  // Steady-clock milliseconds on the scale of device_frame_t::received_ms.
  static int64_t now_ms();

  // --- live media and talk (sim_device_live.cpp)
  // One live stream the client opened: the open request's connection and
  // sequence word, and whether a stop for it has arrived since (matched by
  // sequence on version 2, by connection on version 1).
  struct live_stream_t {
    uint16_t code = 0;  // 0x0101 video, 0x0201 audio
    int connection = 0;
    uint32_t sequence = 0;
    std::string request;  // the open request's body
    bool stopped = false;
  };
  // Answers the live requests the way a camera does: 0x0101 with
  // `video_answer`, 0x0201 with `audio_answer`, talk open (0x0301) and talk
  // stop (0x0303), and stops and re-requests (0x0103, 0x0104, 0x0203), all
  // with status 0. The script can still override any code afterwards.
  void serve_live(const std::string& video_answer, const std::string& audio_answer);
  // Open requests of one kind, in arrival order.
  std::vector<live_stream_t> live_streams(uint16_t open_code) const;
  // Sends the frames (0x0102 for video streams, 0x0202 for audio) to every
  // stream of that kind that is not stopped, each with its own sequence;
  // the number of streams served.
  size_t stream_live(uint16_t open_code, const std::vector<media_frame_t>& frames);
  // Bodies of the talk data packets (0x0302) received, in order.
  std::vector<std::string> talk_data() const;

  // --- device-side login (off until answer_login is called)
  // How the device answers a login request: the first frame of a
  // connection when it carries command 1549 in a 12-byte header, whatever
  // the device's version. Later frames use the device's own framing.
  // set_silent leaves the login answer alone; its own `silent` does not.
  struct login_answer_t {
    uint32_t status = 0;
    std::string body = "<Message><Ver>2.0</Ver></Message>";
    // Announced length when it should differ from the body's.
    std::optional<uint32_t> length;
    bool silent = false;  // record the login, answer nothing
    bool held = false;    // answer only once release_logins() is called
  };
  void answer_login(login_answer_t a);
  // Logins whose digest does not check out are answered with status 1.
  void check_login(std::string salt, std::string secret);
  // Answers the held logins now (and later ones at once).
  void release_logins();
  std::vector<relay_login_t> logins() const;
  bool wait_logins(size_t n, int ms = k_wait_ms) const;

 private:
  struct conn_t {
    int id = 0;
    int fd = -1;
    std::string in;   // bytes not yet parsed into a frame
    std::string raw;  // every byte received
    bool closed = false;
    bool login_seen = false;  // the first frame was looked at for a login
  };

  void run();
  void wake();
  void accept_one();
  void read_from(conn_t& c, std::vector<device_frame_t>& complete);
  void handle(const device_frame_t& f);
  void close_fd_locked(conn_t& c, bool abort);
  int resolve_locked(int connection) const;
  bool write_all(int connection, const std::string& bytes);

  const int version_;
  const uint32_t header_size_;
  unsigned short port_ = 0;
  int listen_fd_ = -1;
  std::string listen_address_;
  int wake_fd_[2] = {-1, -1};
  std::thread thread_;
  bool stopping_ = false;

  // Lock order: io_m_ (writes and closes of connection descriptors), then
  // m_ (everything else).
  std::mutex io_m_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::map<int, conn_t> conns_;
  int next_id_ = 1;
  std::vector<device_frame_t> frames_;
  std::map<uint16_t, std::pair<uint32_t, std::string>> script_;
  handler_t handler_;
  bool silent_ = false;
  bool bytewise_ = false;
  size_t answer_batch_ = 0;
  // Per connection: answers held for the batch, and how many.
  std::map<int, std::pair<size_t, std::string>> held_answers_;
  int protocol_errors_ = 0;
  std::vector<std::pair<int, bool>> close_requests_;  // (connection, abort)

  // Device-side login.
  bool take_login_locked(conn_t& c);
  void answer_logins();
  std::optional<login_answer_t> login_answer_;
  std::string login_salt_, login_secret_;
  bool login_check_ = false;
  std::vector<relay_login_t> logins_;
  std::vector<std::pair<int, relay_login_t>> logins_due_;  // (connection, login) to answer

  // Recordings: true when the frame was a playback message it answered.
  bool answer_playback(const device_frame_t& f);
  bool playback_set_ = false;
  playback_script_t playback_;
  size_t playback_next_ = 0;  // next frame of the script to send
  uint32_t playback_sequence_ = 0;
  bool playback_stopped_ = false;
  // Paced playback: the frames up to playback_until_ go to
  // playback_connection_ once the open's answer is out (armed), unless
  // paused; a new open or a stop ends what the thread was sending.
  void pace_playback();
  std::thread pacer_;
  std::condition_variable pacer_cv_;
  bool pacer_armed_ = false;
  bool pacer_paused_ = false;
  // A frame the pacer took before a control command and still sends: the
  // command's answer waits for it, as a camera sends on one link in order.
  bool pacer_sending_ = false;
  size_t playback_until_ = 0;
  int playback_connection_ = -1;
  uint64_t playback_generation_ = 0;
};

}  // namespace qvsim
