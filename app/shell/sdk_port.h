// The app's one way into the SDK: one virtual per interface function the app
// calls. The running app uses the SDK itself; tests put a scripted fake in
// its place. Handles and nodes pass through as the interface hands them out.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct _USER_INFO;
struct _DEVICE_INFO;
struct _OPEN_VIDEO_RES;
struct pu_open_video_param;
struct lan_search_param;
struct pu_open_audio_param;
struct pu_open_talk_param;
struct _OPEN_AUDIO_RES;
struct _FRAME_DATA;

// A channel node's record as node_get_channel_detail hands it out.
#pragma pack(push, 1)
struct QVChannelDetail {
  int32_t number;
  char* name;
};
#pragma pack(pop)

struct yuv_planes;
struct alarm_history_item;
struct _LOCAL_RECORD_PARAM;
struct _PLAYBACK_FRAME;
struct _PLAYBACK_RES;
struct pu_open_playback_param;
struct pu_record_query_param;
struct pu_record_item;

// What server_login is given; the port turns it into the interface's record.
struct LoginRequest {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  std::string platType;
  std::string platScreen;
  std::string platVersion;
  uint32_t keepTime = 0;
};

// What server_save_token is given, field by field.
struct PushTokenRequest {
  std::string gatewayHost;
  uint16_t gatewayPort = 0;
  std::string user;
  int32_t clientType = 0;
  std::string deviceToken;
  int32_t forall = 0;
  int32_t status = 0;
  std::string timestamp;
  std::string startTime;
  std::string endTime;
  std::string sn;
  std::string key;
  std::string sound;
  bool operator==(const PushTokenRequest&) const = default;
};

class SdkPort {
 public:
  virtual ~SdkPort() = default;

  virtual int sdk_init() = 0;

  virtual int server_login(const LoginRequest& param, void** out_server, char* err_text,
                           int err_size) = 0;
  virtual int server_logout(void* server) = 0;
  virtual int server_logout_timeout_ms() = 0;
  virtual int server_get_group_list(void* server) = 0;
  virtual int server_get_user_info(void* server, _USER_INFO** out) = 0;
  virtual int server_get_tree(void* server, void** out_tree) = 0;
  virtual int server_get_server_time(void* server, long* out_time) = 0;
  virtual int server_get_transfer_service_info(void* server) = 0;
  virtual int server_unbind_device(void* server, int device_id) = 0;
  virtual int server_get_alarm_history_unread_count(void* server, int* out) = 0;

  // Device sessions and live video.
  virtual int pu_login(const char* ip, uint16_t port, const char* sn, const char* user,
                       const char* password, int auth_type, void** out_session) = 0;
  virtual int pu_login_by_node(void* node, const int connect_param[3], void** out_session) = 0;
  virtual int pu_logout(void* session, int reserved) = 0;
  virtual int pu_get_device_info(void* session, _DEVICE_INFO* out) = 0;
  virtual int pu_get_connect_type(void* session, int* out) = 0;
  virtual int pu_open_video(void* session, const pu_open_video_param* param, void** out_video) = 0;
  virtual int pu_start_video(void* video, _OPEN_VIDEO_RES* out) = 0;
  virtual int pu_stop_video(void* video) = 0;
  virtual int pu_close_video(void* video) = 0;
  virtual int pu_get_area_info(void* session, bool* armed) = 0;

  // Account calls that need no session; `host` and `port` name the platform.
  virtual int server_user_exist(const std::string& host, uint16_t port, const std::string& name,
                                bool* out_exists) = 0;
  virtual int server_register_user_with_email(const std::string& host, uint16_t port,
                                              const std::string& name, const std::string& pass,
                                              const std::string& email) = 0;
  virtual int server_request_mobile_captcha(const std::string& host, uint16_t port,
                                            const std::string& name, const std::string& mobile) = 0;
  virtual int server_reset_password_by_email(const std::string& host, uint16_t port,
                                             const std::string& name, const std::string& email) = 0;
  virtual int server_reset_password_by_mobile(const std::string& host, uint16_t port,
                                              const std::string& name, const std::string& newpass,
                                              const std::string& mobile,
                                              const std::string& captcha) = 0;
  virtual int server_register_user_by_mobile(const std::string& host, uint16_t port,
                                             const std::string& mobile, const std::string& nickname,
                                             const std::string& pass,
                                             const std::string& captcha) = 0;

  virtual int tree_get_root(void* tree, void** out_node) = 0;
  virtual int tree_release(void* tree) = 0;
  virtual int tree_sort(void* tree, void* node, int sort_mode) = 0;
  virtual int tree_get_all_device_count(void* tree, int* out) = 0;
  virtual int tree_get_all_device_at(void* tree, int index, void** out_node) = 0;
  virtual int tree_find_device_by_sn(void* tree, const char* sn, void** out_node) = 0;

  virtual int node_get_children_count(void* node, int* out) = 0;
  virtual int node_get_child_at(void* node, int index, void** out_child) = 0;
  virtual int node_get_type(void* node, int* out) = 0;
  virtual int node_get_id(void* node, int* out) = 0;
  virtual int node_get_sn(void* node, char** out) = 0;
  virtual int node_get_name(void* node, char** out) = 0;
  virtual int node_get_power_value(void* node, uint64_t* out) = 0;
  virtual int node_get_address(void* node, char** out) = 0;
  virtual int node_get_channel_detail(void* node, void** out) = 0;
  virtual int node_is_online(void* node, bool* out) = 0;
  virtual int node_group_statistics(void* node, int* online, int* total) = 0;

  virtual int video_decoder_create(int codec_type, void** out_decoder) = 0;
  virtual int video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) = 0;
  virtual int video_decoder_destroy(void* decoder) = 0;
  virtual int yuv_get_planes(void* yuv, yuv_planes* out) = 0;
  virtual int yuv_release(void* yuv) = 0;

  // A SOAP body sent under `command` on the session; the reply block (its
  // XML from the third byte on) is released with sdk_free.
  virtual int server_common_command(void* server, const char* command, const char* body,
                                    char** out_reply, int* out_len) = 0;
  // Releases a block the SDK handed out (device information's channels,
  // general command replies).
  virtual int sdk_free(void* p) = 0;
  virtual int server_save_token(void* server, const PushTokenRequest& token) = 0;

  // Adding a device to the account: the new device's id comes back in
  // `out_device_id`.
  virtual int server_bind_device(void* server, const char* sn, const char* key,
                                 int* out_device_id) = 0;
  virtual int server_rename_device(void* server, int device_id, const char* name) = 0;

  // LAN search: the sink runs on an SDK thread until the close returns.
  virtual int lan_search_open(const lan_search_param* param, void** out_search) = 0;
  virtual int lan_search_probe(void* search) = 0;
  virtual int lan_search_close(void* search) = 0;

  // Live audio, talk-back, PTZ, arming and the audio codecs.
  virtual int pu_open_audio(void* session, const pu_open_audio_param* param, _OPEN_AUDIO_RES* out,
                            void** out_audio) = 0;
  virtual int pu_start_audio(void* audio) = 0;
  virtual int pu_stop_audio(void* audio) = 0;
  virtual int pu_close_audio(void* audio, int reserved) = 0;
  virtual int pu_open_talk(void* session, const pu_open_talk_param* param, void** out_talk) = 0;
  virtual int pu_start_talk(void* talk) = 0;
  virtual int pu_send_talk_data(void* talk, const _FRAME_DATA* frame) = 0;
  virtual int pu_stop_talk(void* talk) = 0;
  virtual int pu_close_talk(void* talk) = 0;
  virtual int pu_ptz_control(void* session, int channel, int ptz_cmd, int speed) = 0;
  virtual int pu_set_alarm(void* session, int area_id, const char* expand) = 0;
  virtual int pu_reset_alarm(void* session, int area_id, const char* expand) = 0;
  virtual int audio_codec_create(int codec_type, void** out_codec) = 0;
  virtual int audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame,
                                 int frame_len, int sample_rate) = 0;
  virtual int audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm, int pcm_len,
                                 int sample_rate) = 0;
  virtual int audio_codec_destroy(void* codec) = 0;
  // Alarm history: a fetched page is read by count and item; times are the
  // platform's texts.
  virtual int server_get_alarm_history(void* server, const char* start, const char* end,
                                       int page) = 0;
  virtual int server_get_alarm_history_count(void* server, int* out) = 0;
  virtual int server_get_alarm_history_item(void* server, int index, alarm_history_item* out) = 0;
  virtual int server_mark_alarm_history_all_read(void* server) = 0;
  virtual int server_mark_alarm_history_read(void* server, const char* ids) = 0;
  // Snapshots: a picture as a bitmap of 32-bit pixels.
  virtual int yuv_to_bitmap(void* yuv, int format, void** out_bitmap) = 0;
  virtual int bitmap_get_info_header(void* bitmap, void** out_header) = 0;
  virtual int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data) = 0;
  virtual int bitmap_release(void* bitmap) = 0;
  // Local recordings of live frames.
  virtual int pu_request_video(void* video) = 0;
  virtual int local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record) = 0;
  virtual int local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written) = 0;
  virtual int local_record_close(void* record) = 0;
  // Playback of a local recording; the sink runs on the playback's reader.
  virtual int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode) = 0;
  virtual int local_playback_set_callback(void* playback, void (*sink)(void*, _PLAYBACK_FRAME*),
                                          void* user) = 0;
  virtual int local_playback_start(void* playback) = 0;
  virtual int local_playback_stop(void* playback) = 0;
  virtual int local_playback_pause(void* playback) = 0;
  virtual int local_playback_resume(void* playback) = 0;
  virtual int local_playback_close(void* playback) = 0;
  // Playback of a recording kept on a device.
  virtual int pu_open_playback(void* session, const pu_open_playback_param* param,
                               _PLAYBACK_RES* out, void** out_playback) = 0;
  virtual int pu_start_playback(void* playback) = 0;
  virtual int pu_stop_playback(void* playback) = 0;
  virtual int pu_pause_playback(void* playback) = 0;
  virtual int pu_resume_playback(void* playback) = 0;
  virtual int pu_close_playback(void* playback) = 0;
  virtual int node_get_detail_first(void* node, void** out) = 0;
  // Record search on a session: the query hands out the found records one
  // by one until "no more items".
  virtual int pu_open_record_query(void* session, const pu_record_query_param* param,
                                   void** out_query) = 0;
  virtual int pu_get_record_item(void* query, pu_record_item* item) = 0;
  virtual int pu_close_record_query(void* query, int reserved) = 0;
};

// The port in use: the app's entry installs the SDK itself, tests a fake.
std::shared_ptr<SdkPort> sdkPort();
// The installed port; stops the process when there is none.
SdkPort& sdk();
void setSdkPort(std::shared_ptr<SdkPort> port);

// Starts the SDK (the port's sdk_init) on a thread of its own: its start
// makes the SDK's threads, and a thread start may wait for the loader
// while the GL driver loads, which the main thread must not. Nothing uses
// the SDK before its start has ended: every call through the live port
// waits for awaitSdkStart first.
void startSdk();
// Returns once every start asked has ended (at once when none is under way).
void awaitSdkStart();

// Node types of the device tree.
constexpr int kNodeDevice = 1;
constexpr int kNodeMultiChannelDevice = 2;
constexpr int kNodeGroup = 3;
constexpr int kNodeChannel = 4;

// One device-tree handle. The tree is released when the last owner goes:
// the delegate while the tree is current, and every node mirrored from it.
// A number that grows with every call: trees (and the empty list) made
// later carry a larger one.
uint64_t nextTreeSerial();

class SdkTree {
 public:
  SdkTree(std::shared_ptr<SdkPort> port, void* handle)
      : port_(std::move(port)), handle_(handle), serial_(nextTreeSerial()) {}
  ~SdkTree();
  SdkTree(const SdkTree&) = delete;
  SdkTree& operator=(const SdkTree&) = delete;
  void* handle() const { return handle_; }
  SdkPort& port() const { return *port_; }
  // Sorts the whole tree from its root and returns the root to walk, or
  // null when there is none. The root is read again after the sort: when
  // another handle reads the same state, the sort moves this handle to a
  // sorted copy, and the root read before it stays the unsorted one.
  void* sortedRoot() const;
  // Handles are taken right after the tree they show was fetched: a
  // larger serial shows a later state of the account's tree.
  uint64_t serial() const { return serial_; }

 private:
  std::shared_ptr<SdkPort> port_;
  void* handle_;
  const uint64_t serial_;
};
using TreeRef = std::shared_ptr<SdkTree>;
