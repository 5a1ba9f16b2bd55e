// The SDK itself behind the app's port, for the running app.
#pragma once
#include "app/shell/sdk_port.h"

// Implements every SdkPort member by calling the SDK directly. It declares no fields, so nothing
// in it changes between calls or sessions.
class LiveSdkPort : public SdkPort {
 public:
  // The one override that does not wait on awaitSdkStart, since the wait is for this call to
  // finish.
  int sdk_init() override;
  // Takes the app's structured LoginRequest rather than raw C strings. err_text and err_size are
  // the caller's buffer and its size, passed through unchanged.
  int server_login(const LoginRequest& param, void** out_server, char* err_text,
                   int err_size) override;
  int server_logout(void* server) override;
  // Its int return is a value fetched from the SDK rather than filled in through an out parameter.
  int server_logout_timeout_ms() override;
  int server_get_group_list(void* server) override;
  int server_get_user_info(void* server, _USER_INFO** out) override;
  int server_get_tree(void* server, void** out_tree) override;
  int server_unbind_device(void* server, int device_id) override;
  int server_get_alarm_history_unread_count(void* server, int* out) override;
  // These account calls take std::string and no server handle, naming the server by host and port
  // on every call.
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

  // The device-session calls take C strings and opaque handles in the SDK's own form, so nothing
  // is converted on the way.
  int pu_login(const char* ip, uint16_t port, const char* sn, const char* user,
               const char* password, int auth_type, void** out_session) override;
  // The [3] is not enforced: as a parameter it becomes const int*.
  int pu_login_by_node(void* node, const int connect_param[3], void** out_session) override;
  int pu_logout(void* session, int reserved) override;
  int pu_get_device_info(void* session, _DEVICE_INFO* out) override;
  int pu_get_connect_type(void* session, int* out) override;
  int pu_open_video(void* session, const pu_open_video_param* param, void** out_video) override;
  int pu_start_video(void* video, _OPEN_VIDEO_RES* out) override;
  int pu_stop_video(void* video) override;
  int pu_close_video(void* video) override;
  int pu_get_area_info(void* session, bool* armed) override;
  // Frees through the SDK, and like the other calls it waits for the start first.
  int sdk_free(void* p) override;

  // Tree and node queries return results through out pointers. Strings come back as raw char*, not
  // std::string.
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
  // long has a platform-dependent width, so callers must pass exactly a long*.
  int server_get_server_time(void* server, long* out_time) override;
  int server_get_transfer_service_info(void* server) override;
  int tree_get_all_device_count(void* tree, int* out) override;
  int tree_get_all_device_at(void* tree, int index, void** out_node) override;
  int node_get_power_value(void* node, uint64_t* out) override;
  int node_get_address(void* node, char** out) override;
  int node_get_channel_detail(void* node, void** out) override;
  int node_is_online(void* node, bool* out) override;
  int node_group_statistics(void* node, int* online, int* total) override;

  // Decoder calls work with opaque decoder and frame handles. Decoded frames come back through
  // out_yuv.
  int video_decoder_create(int codec_type, void** out_decoder) override;
  int video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) override;
  int video_decoder_destroy(void* decoder) override;
  int yuv_get_planes(void* yuv, yuv_planes* out) override;
  int yuv_release(void* yuv) override;

  // Free-form command and body text. The reply and its length come back through the two out
  // pointers.
  int server_common_command(void* server, const char* command, const char* body, char** out_reply,
                            int* out_len) override;
  // The second member, after server_login, that takes an app struct. The implementation maps it
  // into the SDK's own record.
  int server_save_token(void* server, const PushTokenRequest& token) override;

  int server_bind_device(void* server, const char* sn, const char* key,
                         int* out_device_id) override;
  int server_rename_device(void* server, int device_id, const char* name) override;

  // The handle returned by lan_search_open is the one that probe and close take.
  int lan_search_open(const lan_search_param* param, void** out_search) override;
  int lan_search_probe(void* search) override;
  int lan_search_close(void* search) override;

  // Returns both a result record and a stream handle; the talk calls below return only a handle.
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
  // channel, ptz_cmd and speed are plain ints with no range enforced here.
  int pu_ptz_control(void* session, int channel, int ptz_cmd, int speed) override;
  int pu_set_alarm(void* session, int area_id, const char* expand) override;
  int pu_reset_alarm(void* session, int area_id, const char* expand) override;
  int audio_codec_create(int codec_type, void** out_codec) override;
  // The outputs come before the inputs in both codec calls, exactly as the SDK orders them.
  int audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame, int frame_len,
                         int sample_rate) override;
  int audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm, int pcm_len,
                         int sample_rate) override;
  int audio_codec_destroy(void* codec) override;
  // The history request returns a status only. Its count and items are separate calls with their
  // own outputs.
  int server_get_alarm_history(void* server, const char* start, const char* end, int page) override;
  int server_get_alarm_history_count(void* server, int* out) override;
  int server_get_alarm_history_item(void* server, int index, alarm_history_item* out) override;
  int server_mark_alarm_history_all_read(void* server) override;
  int server_mark_alarm_history_read(void* server, const char* ids) override;
  // The bitmap header and data come back as raw pointers, with the data size as a uint32_t.
  int yuv_to_bitmap(void* yuv, int format, void** out_bitmap) override;
  int bitmap_get_info_header(void* bitmap, void** out_header) override;
  int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data) override;
  int bitmap_release(void* bitmap) override;
  int pu_request_video(void* video) override;
  // The record parameters are const here, while local_playback_open takes them non-const.
  int local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record) override;
  int local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written) override;
  int local_record_close(void* record) override;
  int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode) override;
  // Takes a plain function pointer, so capturing lambdas cannot be passed; context goes through
  // user.
  int local_playback_set_callback(void* playback, void (*sink)(void*, _PLAYBACK_FRAME*),
                                  void* user) override;
  int local_playback_start(void* playback) override;
  int local_playback_stop(void* playback) override;
  int local_playback_pause(void* playback) override;
  int local_playback_resume(void* playback) override;
  int local_playback_close(void* playback) override;
  int pu_open_playback(void* session, const pu_open_playback_param* param, _PLAYBACK_RES* out,
                       void** out_playback) override;
  int pu_start_playback(void* playback) override;
  int pu_stop_playback(void* playback) override;
  int pu_pause_playback(void* playback) override;
  int pu_resume_playback(void* playback) override;
  int pu_close_playback(void* playback) override;
  int node_get_detail_first(void* node, void** out) override;
  // The query handle returned through out_query is what pu_get_record_item and
  // pu_close_record_query take.
  int pu_open_record_query(void* session, const pu_record_query_param* param,
                           void** out_query) override;
  int pu_get_record_item(void* query, pu_record_item* item) override;
  int pu_close_record_query(void* query, int reserved) override;
};
