// A scripted stand-in for the SDK behind the app's port: each call takes
// the next scripted step of its function (result and virtual delay; 0 and
// none when the script is empty) and is recorded. Sessions, trees and nodes
// are the fake's own objects; trees and sessions are kept until the fake
// goes, so a call on a released tree or a logged-out session is recorded
// instead of touching freed memory.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/sdk_port.h"
#include "sdk/interface/account_records.h"
#include "sdk/interface/qvsdk.h"

struct _DEVICE_SEARCH_RES_INL;

namespace app_test {

// A tree as tests describe it.
struct FakeNodeSpec {
  int id = 0;
  int type = kNodeGroup;
  std::string name;
  std::string sn;  // "" = no serial number
  std::vector<FakeNodeSpec> children;
  std::optional<uint64_t> power;  // the rights value; none = the node has none
  int channel = 0;                // a channel node's number
  bool online = false;
  std::string address;  // "" = none
};

// One device login as the page asked for it.
struct FakeDeviceLogin {
  bool byNode = false;
  std::string ip, sn, user, password;
  uint16_t port = 0;
  int authType = 0;
  void* node = nullptr;
  int connectParam[3] = {0, 0, 0};
};

// One live video open.
struct FakeVideoOpen {
  int channel = 0;
  int streamType = 0;
  int videoType = 0;
  uint64_t reserved = 0;
};

// A talk open's parameters as the page gave them.
struct pu_open_talk_param_copy {
  int channel = 0, audioType = 0, sampleRate = 0, audioChannel = 0;
};

FakeNodeSpec group(int id, std::string name, std::vector<FakeNodeSpec> children = {});
FakeNodeSpec device(int id, std::string name, std::string sn, int type = kNodeDevice,
                    std::vector<FakeNodeSpec> children = {});
// A device whose rights value is `power`.
FakeNodeSpec powered(FakeNodeSpec d, uint64_t power);
// The same node, reported online.
FakeNodeSpec online(FakeNodeSpec spec);
FakeNodeSpec channel(int id, std::string name, int number, bool is_online);

class FakeSdk : public SdkPort {
 public:
  struct Step {
    int result = 0;
    double delay = 0;     // virtual seconds the call takes
    bool exists = false;  // server_user_exist's answer
    // Virtual seconds the answer then takes back, the state already read
    // (server_get_alarm_history_unread_count only).
    double replyDelay = 0;
  };
  // A session-less account call as the fake saw it.
  struct AccountCall {
    std::string function;
    std::string host;
    uint16_t port = 0;
    std::vector<std::string> args;
    bool operator==(const AccountCall&) const = default;
  };

  FakeSdk();
  ~FakeSdk() override;

  void script(const std::string& function, Step step);
  // Runs `fn` once, on the calling thread, as the next pu_open_talk that
  // opens a talk returns (the talk made, the handle not yet with its
  // caller): what another thread did meanwhile.
  void onNextTalkOpened(std::function<void()> fn);
  // Runs `fn` once, on the calling thread, inside the next call of
  // `function` (after it is recorded, before it does its work): a call
  // that takes as long as the test makes it.
  void onNextCall(const std::string& function, std::function<void()> fn);
  // The tree the following server_get_tree calls hand out.
  void setTree(const FakeNodeSpec& root);
  // Whether a sort of a root moves its handle to a sorted copy, as the SDK
  // does when another handle reads the same state; the old nodes stay
  // readable and unsorted.
  void setSortMovesToCopy(bool moves);
  // Whether the user records of later sessions say the user has relay servers.
  void setUseTransferService(bool use);

  std::vector<std::string> calls() const;
  // The scripted calls made on the main thread, in order.
  std::vector<std::string> mainThreadCalls() const;
  int count(const std::string& function) const;
  LoginRequest lastLogin() const;
  // What server_get_alarm_history_unread_count reports.
  void setUnreadCount(int n);
  // Device ids server_unbind_device was asked for, in order.
  std::vector<int> unboundDevices() const;
  std::vector<AccountCall> accountCalls() const;
  // Trees handed out and not released yet.
  int liveTrees() const;
  int releasedTrees() const;
  // Calls that named a released tree, a node of one, or an ended session.
  std::vector<std::string> misuse() const;
  // The user record the session hands out.
  _USER_INFO* userInfoOf(void* server) const;
  bool loggedOut(void* server) const;
  // Sessions handed out and not logged out.
  int openSessions() const;
  // The session calls and logins in order, with the thread that made them
  // (its tracked name) and, for a login, the user.
  struct SessionCall {
    std::string thread, function;
    void* server = nullptr;
    std::string user;
  };
  std::vector<SessionCall> sessionCalls() const;

  int sdk_init() override;
  int server_login(const LoginRequest& param, void** out_server, char* err_text,
                   int err_size) override;
  int server_logout(void* server) override;
  // What the port reports as the sign-out's deadline (5000 ms unless set).
  void setLogoutTimeoutMs(int ms);
  int server_logout_timeout_ms() override;
  // The user name each session handed out signed in with, in order.
  std::string userOf(void* server) const;
  int server_get_group_list(void* server) override;
  int server_get_user_info(void* server, _USER_INFO** out) override;
  int server_get_tree(void* server, void** out_tree) override;

  // Device sessions: each login makes a session of the fake's own; video
  // streams deliver what feedVideo gives them between start and stop.
  int pu_login(const char* ip, uint16_t port, const char* sn, const char* user,
               const char* password, int auth_type, void** out_session) override;
  int pu_login_by_node(void* node, const int connect_param[3], void** out_session) override;
  int pu_logout(void* session, int reserved) override;
  int pu_get_device_info(void* session, _DEVICE_INFO* out) override;
  int pu_get_connect_type(void* session, int* out) override;
  int pu_open_video(void* session, const pu_open_video_param* param, void** out_video) override;
  int pu_start_video(void* video, _OPEN_VIDEO_RES* out) override;
  int pu_stop_video(void* video) override;
  int pu_close_video(void* video) override;
  int pu_get_area_info(void* session, bool* armed) override;
  int sdk_free(void* p) override;

  std::vector<FakeDeviceLogin> deviceLogins() const;
  // Device sessions not logged out yet.
  int openDeviceSessions() const;
  std::vector<FakeVideoOpen> videoOpens() const;
  // Video streams opened and not closed yet.
  int openVideos() const;
  void setConnectType(int type);
  void setArmed(bool armed);
  void setVideoFps(int fps);
  // Device-information channel blocks handed out and not freed yet.
  int liveChannelBlocks() const;
  // Hands a frame (header, then payload) to every started, running stream;
  // the number of streams that took it.
  int feedVideo(uint16_t frame_type, const std::vector<uint8_t>& payload);
  // The same with a time stamp in milliseconds.
  int feedVideoAt(uint16_t frame_type, uint64_t time_ms, const std::vector<uint8_t>& payload);

  int server_unbind_device(void* server, int device_id) override;
  int server_get_alarm_history_unread_count(void* server, int* out) override;
  int server_user_exist(const std::string& host, uint16_t port, const std::string& name,
                        bool* out_exists) override;
  int server_register_user_with_email(const std::string& host, uint16_t port,
                                      const std::string& name, const std::string& pass,
                                      const std::string& email) override;
  int server_request_mobile_captcha(const std::string& host, uint16_t port, const std::string& name,
                                    const std::string& mobile) override;
  int server_reset_password_by_email(const std::string& host, uint16_t port,
                                     const std::string& name, const std::string& email) override;
  int server_reset_password_by_mobile(const std::string& host, uint16_t port,
                                      const std::string& name, const std::string& newpass,
                                      const std::string& mobile,
                                      const std::string& captcha) override;
  int server_register_user_by_mobile(const std::string& host, uint16_t port,
                                     const std::string& mobile, const std::string& nickname,
                                     const std::string& pass, const std::string& captcha) override;
  int tree_get_root(void* tree, void** out_node) override;
  int tree_release(void* tree) override;
  int tree_sort(void* tree, void* node, int sort_mode) override;
  int tree_find_device_by_sn(void* tree, const char* sn, void** out_node) override;
  int node_get_children_count(void* node, int* out) override;
  int node_get_child_at(void* node, int index, void** out_child) override;
  int node_get_type(void* node, int* out) override;
  int node_get_id(void* node, int* out) override;
  int node_get_sn(void* node, char** out) override;
  int node_get_name(void* node, char** out) override;
  int server_get_server_time(void* server, long* out_time) override;
  int server_get_transfer_service_info(void* server) override;
  int tree_get_all_device_count(void* tree, int* out) override;
  int tree_get_all_device_at(void* tree, int index, void** out_node) override;
  int node_get_power_value(void* node, uint64_t* out) override;
  int node_get_address(void* node, char** out) override;
  int node_get_channel_detail(void* node, void** out) override;
  int node_is_online(void* node, bool* out) override;
  // The interface's walk: devices and channels below, through groups and
  // recorders.
  int node_group_statistics(void* node, int* online, int* total) override;

  // Decoders and pictures are the SDK interface's own, so real H.264 is
  // decoded; a scripted non-zero result is answered instead.
  int video_decoder_create(int codec_type, void** out_decoder) override;
  int video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) override;
  int video_decoder_destroy(void* decoder) override;
  int yuv_get_planes(void* yuv, yuv_planes* out) override;
  int yuv_release(void* yuv) override;
  // Pictures handed out and not released yet.
  int livePictures() const;

  // The general command: each call takes the next reply queued for its
  // command (none = no reply block) and is recorded with its body.
  struct CommonReply {
    std::string block;  // the whole block, the two leading bytes included
    int length = -1;    // the length reported; -1 = the block's size
  };
  struct CommonCommand {
    std::string command;
    std::string body;
  };
  void scriptCommonReply(const std::string& command, std::optional<CommonReply> reply);
  std::vector<CommonCommand> commonCommands() const;
  // Reply blocks handed out and not freed yet.
  int liveReplyBlocks() const;
  int server_common_command(void* server, const char* command, const char* body, char** out_reply,
                            int* out_len) override;
  // Saved once its scripted step and then this many virtual seconds,
  // decided per request, have passed (as by a token service that holds its
  // answer); a request is saved when answered.
  void setTokenHold(std::function<double(const PushTokenRequest&)> seconds);
  int server_save_token(void* server, const PushTokenRequest& token) override;
  std::vector<PushTokenRequest> savedTokens() const;
  // The session each saved token came on, in the same order.
  std::vector<void*> savedTokenSessions() const;

  // Adding devices: a bind answers the next scripted step and, with result
  // 0, the id set here; binds and renames are recorded. A rename answered 0
  // names the device in the trees handed out from then on, as the platform
  // does. A scripted SDK_ERR_NO_ANSWER with a delay is a bind held that long
  // and never answered; whether the platform applied it is the tree set.
  struct BindCall {
    std::string sn, key;
    bool operator==(const BindCall&) const = default;
  };
  struct RenameCall {
    int deviceId = 0;
    std::string name;
    bool operator==(const RenameCall&) const = default;
  };
  void setBoundDeviceId(int id);
  std::vector<BindCall> binds() const;
  std::vector<RenameCall> renames() const;
  int server_bind_device(void* server, const char* sn, const char* key,
                         int* out_device_id) override;
  int server_rename_device(void* server, int device_id, const char* name) override;

  // LAN searches: each open makes a search of the fake's own, kept until the
  // fake goes. lanReply hands a reply to the sink of every open search on
  // the calling thread, as an SDK worker would; once a close has returned
  // its sink is never called again. The number of sinks called.
  struct LanSearchOpen {
    int mode = 0;
    uint32_t period = 0;
    bool textsNull = false;  // address, mask and gateway left null
    bool hasSink = false;
  };
  int lan_search_open(const lan_search_param* param, void** out_search) override;
  int lan_search_probe(void* search) override;
  int lan_search_close(void* search) override;
  int lanReply(const _DEVICE_SEARCH_RES_INL& reply, int code = 0);
  std::vector<LanSearchOpen> lanOpens() const;
  // Searches opened and not closed yet.
  int openLanSearches() const;

  // Live audio, talk-back, PTZ and arming (fake_sdk_media.cpp). Audio streams
  // deliver what feedAudio gives them between start and stop; talk frames,
  // PTZ orders and arming calls are recorded.
  int pu_open_audio(void* session, const pu_open_audio_param* param, _OPEN_AUDIO_RES* out,
                    void** out_audio) override;
  int pu_start_audio(void* audio) override;
  int pu_stop_audio(void* audio) override;
  int pu_close_audio(void* audio, int reserved) override;
  int pu_open_talk(void* session, const pu_open_talk_param* param, void** out_talk) override;
  int pu_start_talk(void* talk) override;
  int pu_send_talk_data(void* talk, const _FRAME_DATA* frame) override;
  int pu_stop_talk(void* talk) override;
  int pu_close_talk(void* talk) override;
  int pu_ptz_control(void* session, int channel, int ptz_cmd, int speed) override;
  int pu_set_alarm(void* session, int area_id, const char* expand) override;
  int pu_reset_alarm(void* session, int area_id, const char* expand) override;
  // The codecs are the SDK interface's own; a scripted non-zero result is
  // answered instead.
  int audio_codec_create(int codec_type, void** out_codec) override;
  int audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame, int frame_len,
                         int sample_rate) override;
  int audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm, int pcm_len,
                         int sample_rate) override;
  int audio_codec_destroy(void* codec) override;

  struct FakeAudioStream {
    int codecType = 6, sample = 8000, channels = 1;
  };
  // What the following audio opens answer.
  void setAudioStream(FakeAudioStream s);
  // Hands an audio frame (header, then payload) to every started, running
  // audio stream; the number of streams that took it.
  int feedAudio(uint16_t frame_type, const std::vector<uint8_t>& payload);
  int openAudios() const;     // opened and not closed
  int runningAudios() const;  // started, not stopped, not closed
  struct TalkFrame {
    uint16_t frameType = 0;
    uint64_t time = 0;
    std::vector<uint8_t> bytes;
    bool closedTalk = false;  // sent after its talk was closed
  };
  std::vector<pu_open_talk_param_copy> talkOpens() const;
  std::vector<TalkFrame> talkFrames() const;
  int openTalks() const;
  struct PtzOrder {
    int channel = 0, command = 0, speed = 0;
    double at = 0;  // SystemClock time
    bool operator==(const PtzOrder& o) const {
      return channel == o.channel && command == o.command && speed == o.speed;
    }
  };
  std::vector<PtzOrder> ptzOrders() const;
  // "set" and "reset", in order, for the calls that reached a session.
  std::vector<std::string> alarmCalls() const;
  int liveAudioCodecs() const;
  // Alarm history: the account's alarms in platform order, served in pages
  // of `pageSize` counted from 1; the arguments of each fetch and the ids
  // marked read are recorded.
  struct AlarmFetch {
    std::string start, end;
    int page = 0;
    bool operator==(const AlarmFetch&) const = default;
  };
  void setAlarms(std::vector<alarm_history_item> alarms, int pageSize);
  std::vector<AlarmFetch> alarmFetches() const;
  std::vector<std::string> markedRead() const;
  int server_get_alarm_history(void* server, const char* start, const char* end, int page) override;
  int server_get_alarm_history_count(void* server, int* out) override;
  int server_get_alarm_history_item(void* server, int index, alarm_history_item* out) override;
  int server_mark_alarm_history_all_read(void* server) override;
  int server_mark_alarm_history_read(void* server, const char* ids) override;
  // Snapshots, local recordings and local playback are the
  // SDK interface's own (real files, real bitmaps); a scripted non-zero
  // result is answered instead.
  int yuv_to_bitmap(void* yuv, int format, void** out_bitmap) override;
  int bitmap_get_info_header(void* bitmap, void** out_header) override;
  int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data) override;
  int bitmap_release(void* bitmap) override;
  int pu_request_video(void* video) override;
  int local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record) override;
  int local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written) override;
  int local_record_close(void* record) override;
  int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode) override;
  int local_playback_set_callback(void* playback, void (*sink)(void*, _PLAYBACK_FRAME*),
                                  void* user) override;
  int local_playback_start(void* playback) override;
  int local_playback_stop(void* playback) override;
  int local_playback_pause(void* playback) override;
  int local_playback_resume(void* playback) override;
  int local_playback_close(void* playback) override;
  // Bitmaps and recordings handed out and not released yet.
  int liveBitmaps() const;
  int liveRecords() const;
  // The record each local_record_open was given.
  std::vector<std::vector<uint8_t>> recordParams() const;

  // Remote playbacks are the fake's own: each open is recorded and answered
  // with the set length and audio; feedPlayback hands a frame to every
  // open playback that is not closed.
  struct PlaybackOpen {
    int channel = 0;
    int playMode = 0;
    std::string fileName;
    int64_t playTime = 0;
  };
  int pu_open_playback(void* session, const pu_open_playback_param* param, _PLAYBACK_RES* out,
                       void** out_playback) override;
  int pu_start_playback(void* playback) override;
  int pu_stop_playback(void* playback) override;
  int pu_pause_playback(void* playback) override;
  int pu_resume_playback(void* playback) override;
  int pu_close_playback(void* playback) override;
  // A device's first detail text is "guid-" and its id.
  int node_get_detail_first(void* node, void** out) override;
  void setPlaybackAnswer(uint64_t seconds, int audio_format, uint32_t audio_sample);
  std::vector<PlaybackOpen> playbackOpens() const;
  int openPlaybacks() const;
  // Calls the sinks of open playbacks with one frame (end 0) or the end
  // record (end 1, an all-zero frame); the number of sinks called.
  int feedPlayback(uint16_t frame_type, uint64_t time_ms, const std::vector<uint8_t>& payload,
                   bool end = false);

  // Record searches: every query answers the records set here (in this
  // order); each open is recorded with its session.
  struct RecordQuery {
    void* session = nullptr;
    int channel = 0, recordType = 0, searchMode = 0;
    std::string startTime, endTime;
  };
  void setRecordItems(std::vector<pu_record_item> items);
  std::vector<RecordQuery> recordQueries() const;
  int openRecordQueries() const;
  int pu_open_record_query(void* session, const pu_record_query_param* param,
                           void** out_query) override;
  int pu_get_record_item(void* query, pu_record_item* item) override;
  int pu_close_record_query(void* query, int reserved) override;

 private:
  struct node_t;
  static std::unique_ptr<node_t> copyNodes(const node_t& n);
  struct tree_t;
  struct session_t;
  Step begin(const std::string& call);
  void runHook(const std::string& call);  // the onNextCall hook of `call`, once
  Step account(AccountCall call);         // records the call, takes its step, waits its delay
  node_t* node_of(void* node, const char* call);
  tree_t* tree_of(void* tree, const char* call);
  session_t* session_of(void* server, const char* call);

  mutable std::mutex m_;
  std::map<std::string, std::deque<Step>> script_;
  std::function<void()> onTalkOpened_;
  std::map<std::string, std::function<void()>> onCall_;
  std::vector<std::string> calls_;
  std::vector<std::string> main_thread_calls_;
  std::vector<std::string> misuse_;
  struct device_t;
  struct video_t;
  device_t* device_of(void* session, int* code);
  video_t* video_of(void* video, int* code);
  std::vector<std::unique_ptr<device_t>> devices_;
  std::vector<std::unique_ptr<video_t>> videos_;
  std::vector<char*> channel_blocks_;
  std::mutex sink_m_;  // held while a sink runs; a close waits for it
  int connect_type_ = 1;
  bool armed_ = false;
  int fps_ = 25;
  LoginRequest last_login_;
  int logout_timeout_ms_ = 5000;
  int unread_count_ = 0;
  std::vector<int> unbound_;
  std::vector<AccountCall> account_calls_;
  std::unique_ptr<FakeNodeSpec> next_tree_;
  bool use_transfer_ = false;
  bool sort_moves_ = false;
  std::vector<std::unique_ptr<tree_t>> trees_;
  std::vector<std::unique_ptr<session_t>> sessions_;
  int live_pictures_ = 0;
  std::map<std::string, std::deque<std::optional<CommonReply>>> common_replies_;
  std::vector<CommonCommand> common_commands_;
  std::vector<char*> reply_blocks_;
  std::vector<PushTokenRequest> tokens_;
  std::function<double(const PushTokenRequest&)> token_hold_;
  std::vector<SessionCall> session_calls_;
  std::vector<void*> token_sessions_;
  int bound_device_id_ = 0;
  std::vector<BindCall> binds_;
  std::vector<RenameCall> renames_;
  struct lan_t;
  std::vector<std::unique_ptr<lan_t>> lan_searches_;
  std::mutex lan_sink_m_;  // held while a LAN sink runs; a close waits for it
  struct media_t;
  mutable std::shared_ptr<media_t> media_;
  mutable std::once_flag media_once_;
  media_t& media() const;
  std::vector<alarm_history_item> alarms_;
  int alarm_page_size_ = 20;
  std::vector<alarm_history_item> alarm_page_;
  std::vector<AlarmFetch> alarm_fetches_;
  std::vector<std::string> marked_read_;
  struct playback_t;
  // Takes the call's step and applies it to an open playback.
  int playbackControl(const char* call, void* playback, void (*apply)(playback_t& p, int result));
  std::vector<std::shared_ptr<playback_t>> playbacks_;  // made where the type is complete
  uint64_t playback_seconds_ = 0;
  int playback_audio_format_ = 0;
  uint32_t playback_audio_sample_ = 0;
  int live_bitmaps_ = 0;
  int live_records_ = 0;
  std::vector<std::vector<uint8_t>> record_params_;
  struct record_query_t;
  std::vector<std::shared_ptr<record_query_t>> record_queries_;
  std::vector<pu_record_item> record_items_;
  std::vector<RecordQuery> record_query_log_;
};

}  // namespace app_test
