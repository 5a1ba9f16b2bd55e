/*
 * Connects the app's SdkPort interface to the SDK's global C functions. Each member except
 * sdk_init first calls awaitSdkStart and then calls the global function of the same name,
 * returning its status code unchanged. The port declares no state of its own. Server, session,
 * tree, node, stream and codec handles are the caller's opaque void* values, passed on without any
 * check. Only server_login and server_save_token reshape their input: they copy a request into
 * local strings so that a C record of char* fields can point at them. The account calls that take
 * std::string pass c_str() pointers.
 */
#include "app/shell/live_sdk_port.h"

#include "sdk/interface/qvsdk.h"

// Called by startSdk; every other call waits for its end.
int LiveSdkPort::sdk_init() { return ::sdk_init(); }

// Builds a server_login_param from the app's LoginRequest. Every text field must be a writable
// char* that stays valid for the whole call, so the request is first copied into locals.
int LiveSdkPort::server_login(const LoginRequest& param, void** out_server, char* err_text,
                              int err_size) {
  awaitSdkStart();
  // The interface takes the texts as char*; it reads them and keeps copies.
  std::string host = param.host, user = param.user, password = param.password;
  // These locals must outlive the ::server_login call below, because p holds pointers into their
  // buffers. data() on a non-const string yields the char* the record needs, which the const
  // strings in param could not give.
  std::string type = param.platType, screen = param.platScreen, version = param.platVersion;
  // Value-initialised, so any field of server_login_param that is not assigned below reaches the
  // SDK as zero rather than as indeterminate bytes.
  server_login_param p{};
  p.host = host.data();
  p.port = param.port;
  p.user = user.data();
  p.password = password.data();
  p.plat_type = type.data();
  p.plat_screen = screen.data();
  p.plat_version = version.data();
  p.keep_time = param.keepTime;
  // The :: qualifier is what selects the SDK function. Unqualified, the name would find this
  // member first. err_text and err_size go through untouched, so the caller owns that buffer and
  // its size.
  return ::server_login(&p, out_server, err_text, err_size);
}
int LiveSdkPort::server_logout(void* server) {
  awaitSdkStart();
  return ::server_logout(server);
}
// Even this plain query waits for the start, so asking for the logout timeout during start-up
// blocks until sdk_init has returned.
int LiveSdkPort::server_logout_timeout_ms() {
  awaitSdkStart();
  return ::server_logout_timeout_ms();
}
// Takes no output pointer, so the status code is the only result this call gives.
int LiveSdkPort::server_get_group_list(void* server) {
  awaitSdkStart();
  return ::server_get_group_list(server);
}
// The SDK sets *out directly. The port neither copies nor releases what it points to.
int LiveSdkPort::server_get_user_info(void* server, _USER_INFO** out) {
  awaitSdkStart();
  return ::server_get_user_info(server, out);
}
int LiveSdkPort::server_get_tree(void* server, void** out_tree) {
  awaitSdkStart();
  return ::server_get_tree(server, out_tree);
}

// Has no server handle; each of these account calls names the server by host and port. The c_str()
// pointers are valid while the caller's strings live, which covers this synchronous call.
int LiveSdkPort::server_user_exist(const std::string& host, uint16_t port, const std::string& name,
                                   bool* out_exists) {
  awaitSdkStart();
  return ::server_user_exist(host.c_str(), port, name.c_str(), out_exists);
}
int LiveSdkPort::server_register_user_with_email(const std::string& host, uint16_t port,
                                                 const std::string& name, const std::string& pass,
                                                 const std::string& email) {
  awaitSdkStart();
  return ::server_register_user_with_email(host.c_str(), port, name.c_str(), pass.c_str(),
                                           email.c_str());
}
// Every text argument here and in the calls below is a const char* in a fixed order. Swapping name
// and mobile would still compile and would silently send the wrong values.
int LiveSdkPort::server_request_mobile_captcha(const std::string& host, uint16_t port,
                                               const std::string& name, const std::string& mobile) {
  awaitSdkStart();
  return ::server_request_mobile_captcha(host.c_str(), port, name.c_str(), mobile.c_str());
}
int LiveSdkPort::server_reset_password_by_email(const std::string& host, uint16_t port,
                                                const std::string& name, const std::string& email) {
  awaitSdkStart();
  return ::server_reset_password_by_email(host.c_str(), port, name.c_str(), email.c_str());
}
// The order is name, new password, mobile, captcha. The next call's order differs, so the two
// cannot share argument-building code by position.
int LiveSdkPort::server_reset_password_by_mobile(const std::string& host, uint16_t port,
                                                 const std::string& name,
                                                 const std::string& newpass,
                                                 const std::string& mobile,
                                                 const std::string& captcha) {
  awaitSdkStart();
  return ::server_reset_password_by_mobile(host.c_str(), port, name.c_str(), newpass.c_str(),
                                           mobile.c_str(), captcha.c_str());
}
// Unlike the reset above, this takes no name: the mobile comes first, then the nickname, password
// and captcha.
int LiveSdkPort::server_register_user_by_mobile(const std::string& host, uint16_t port,
                                                const std::string& mobile,
                                                const std::string& nickname,
                                                const std::string& pass,
                                                const std::string& captcha) {
  awaitSdkStart();
  return ::server_register_user_by_mobile(host.c_str(), port, mobile.c_str(), nickname.c_str(),
                                          pass.c_str(), captcha.c_str());
}
// device_id is an int taken from the caller. Whether it exists is decided by the SDK, not here.
int LiveSdkPort::server_unbind_device(void* server, int device_id) {
  awaitSdkStart();
  return ::server_unbind_device(server, device_id);
}
int LiveSdkPort::server_get_alarm_history_unread_count(void* server, int* out) {
  awaitSdkStart();
  return ::server_get_alarm_history_unread_count(server, out);
}

// The arguments are already C strings, so nothing is copied. Null pointers and unterminated
// buffers go to the SDK exactly as they arrive.
int LiveSdkPort::pu_login(const char* ip, uint16_t port, const char* sn, const char* user,
                          const char* password, int auth_type, void** out_session) {
  awaitSdkStart();
  return ::pu_login(ip, port, sn, user, password, auth_type, out_session);
}
// As a parameter, connect_param is really const int*. The [3] is not enforced, and the pointer is
// passed on as it stands.
int LiveSdkPort::pu_login_by_node(void* node, const int connect_param[3], void** out_session) {
  awaitSdkStart();
  return ::pu_login_by_node(node, connect_param, out_session);
}
// reserved is forwarded as given; the port supplies no default for it.
int LiveSdkPort::pu_logout(void* session, int reserved) {
  awaitSdkStart();
  return ::pu_logout(session, reserved);
}
int LiveSdkPort::pu_get_device_info(void* session, _DEVICE_INFO* out) {
  awaitSdkStart();
  return ::pu_get_device_info(session, out);
}
int LiveSdkPort::pu_get_connect_type(void* session, int* out) {
  awaitSdkStart();
  return ::pu_get_connect_type(session, out);
}
// param is borrowed only for this call. The new stream handle comes back through out_video.
int LiveSdkPort::pu_open_video(void* session, const pu_open_video_param* param, void** out_video) {
  awaitSdkStart();
  return ::pu_open_video(session, param, out_video);
}
// Fills the caller's _OPEN_VIDEO_RES. The port does not read or keep any of it.
int LiveSdkPort::pu_start_video(void* video, _OPEN_VIDEO_RES* out) {
  awaitSdkStart();
  return ::pu_start_video(video, out);
}
int LiveSdkPort::pu_stop_video(void* video) {
  awaitSdkStart();
  return ::pu_stop_video(video);
}
int LiveSdkPort::pu_close_video(void* video) {
  awaitSdkStart();
  return ::pu_close_video(video);
}
int LiveSdkPort::pu_get_area_info(void* session, bool* armed) {
  awaitSdkStart();
  return ::pu_get_area_info(session, armed);
}
// Goes through the same start wait as every other call, so releasing memory through the port also
// blocks until sdk_init has ended.
int LiveSdkPort::sdk_free(void* p) {
  awaitSdkStart();
  return ::sdk_free(p);
}

// The tree and node calls below all return their results through out pointers and pass the SDK's
// status code back unchanged.
int LiveSdkPort::tree_get_root(void* tree, void** out_node) {
  awaitSdkStart();
  return ::tree_get_root(tree, out_node);
}
int LiveSdkPort::tree_release(void* tree) {
  awaitSdkStart();
  return ::tree_release(tree);
}
// sort_mode is passed through as a bare int; the port does not check that it is a valid value.
int LiveSdkPort::tree_sort(void* tree, void* node, int sort_mode) {
  awaitSdkStart();
  return ::tree_sort(tree, node, sort_mode);
}
int LiveSdkPort::tree_find_device_by_sn(void* tree, const char* sn, void** out_node) {
  awaitSdkStart();
  return ::tree_find_device_by_sn(tree, sn, out_node);
}
int LiveSdkPort::node_get_children_count(void* node, int* out) {
  awaitSdkStart();
  return ::node_get_children_count(node, out);
}
// index is not checked against node_get_children_count. For example, index 5 on a node with 3
// children still reaches the SDK, which decides the result.
int LiveSdkPort::node_get_child_at(void* node, int index, void** out_child) {
  awaitSdkStart();
  return ::node_get_child_at(node, index, out_child);
}
int LiveSdkPort::node_get_type(void* node, int* out) {
  awaitSdkStart();
  return ::node_get_type(node, out);
}
int LiveSdkPort::node_get_id(void* node, int* out) {
  awaitSdkStart();
  return ::node_get_id(node, out);
}
// The SDK sets *out to a char*. It is not copied into a std::string here.
int LiveSdkPort::node_get_sn(void* node, char** out) {
  awaitSdkStart();
  return ::node_get_sn(node, out);
}
int LiveSdkPort::node_get_name(void* node, char** out) {
  awaitSdkStart();
  return ::node_get_name(node, out);
}
// long is 32 bits on some 64-bit platforms and 64 on others, so callers should treat the time
// through this exact type.
int LiveSdkPort::server_get_server_time(void* server, long* out_time) {
  awaitSdkStart();
  return ::server_get_server_time(server, out_time);
}
int LiveSdkPort::server_get_transfer_service_info(void* server) {
  awaitSdkStart();
  return ::server_get_transfer_service_info(server);
}
int LiveSdkPort::tree_get_all_device_count(void* tree, int* out) {
  awaitSdkStart();
  return ::tree_get_all_device_count(tree, out);
}
// Works like node_get_child_at, but over the tree's flat device list. index again goes unchecked
// here.
int LiveSdkPort::tree_get_all_device_at(void* tree, int index, void** out_node) {
  awaitSdkStart();
  return ::tree_get_all_device_at(tree, index, out_node);
}
// The value arrives as an unsigned 64-bit integer, and the port applies no conversion or masking.
int LiveSdkPort::node_get_power_value(void* node, uint64_t* out) {
  awaitSdkStart();
  return ::node_get_power_value(node, out);
}

int LiveSdkPort::node_get_address(void* node, char** out) {
  awaitSdkStart();
  return ::node_get_address(node, out);
}
int LiveSdkPort::node_get_channel_detail(void* node, void** out) {
  awaitSdkStart();
  return ::node_get_channel_detail(node, out);
}
int LiveSdkPort::node_is_online(void* node, bool* out) {
  awaitSdkStart();
  return ::node_is_online(node, out);
}
// Writes two counts in one call, online first and total second, through separate pointers.
int LiveSdkPort::node_group_statistics(void* node, int* online, int* total) {
  awaitSdkStart();
  return ::node_group_statistics(node, online, total);
}

int LiveSdkPort::video_decoder_create(int codec_type, void** out_decoder) {
  awaitSdkStart();
  return ::video_decoder_create(codec_type, out_decoder);
}
// len is an int, so a single buffer of more than INT_MAX bytes cannot be described through this
// call.
int LiveSdkPort::video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) {
  awaitSdkStart();
  return ::video_decoder_decode(decoder, data, len, out_yuv);
}
int LiveSdkPort::video_decoder_destroy(void* decoder) {
  awaitSdkStart();
  return ::video_decoder_destroy(decoder);
}
int LiveSdkPort::yuv_get_planes(void* yuv, yuv_planes* out) {
  awaitSdkStart();
  return ::yuv_get_planes(yuv, out);
}
// The release waits for the start like the other calls. Only the SDK checks the handle.
int LiveSdkPort::yuv_release(void* yuv) {
  awaitSdkStart();
  return ::yuv_release(yuv);
}

// Maps the app's PushTokenRequest onto the SDK's push_token_record. Every text field must be a
// writable char*, so the request is copied first.
int LiveSdkPort::server_save_token(void* server, const PushTokenRequest& token) {
  awaitSdkStart();
  // The record takes the texts as char*; the interface copies what it keeps.
  PushTokenRequest t = token;
  // Value-initialised, so any record field not assigned below reaches the SDK as zero.
  push_token_record r{};
  r.gateway_host = t.gatewayHost.data();
  r.gateway_port = t.gatewayPort;
  // The field names differ between the two types. app_key comes from user, token_type from forall,
  // push_enabled from status, reserved from sn, signature from key and settings from sound. This
  // mapping is the only place that ties them together.
  r.app_key = t.user.data();
  r.client_type = t.clientType;
  r.device_token = t.deviceToken.data();
  r.token_type = t.forall;
  r.push_enabled = t.status;
  r.time_stamp = t.timestamp.data();
  r.valid_from = t.startTime.data();
  r.valid_to = t.endTime.data();
  r.reserved = t.sn.data();
  r.signature = t.key.data();
  r.settings = t.sound.data();
  // t and its strings live until this return, so every pointer stored in r stays valid for the
  // whole call.
  return ::server_save_token(server, &r);
}
// command and body are borrowed C strings. The reply pointer and its length come back through
// out_reply and out_len.
int LiveSdkPort::server_common_command(void* server, const char* command, const char* body,
                                       char** out_reply, int* out_len) {
  awaitSdkStart();
  return ::server_common_command(server, command, body, out_reply, out_len);
}

// The new device id is written through out_device_id. It is not stored anywhere in the port.
int LiveSdkPort::server_bind_device(void* server, const char* sn, const char* key,
                                    int* out_device_id) {
  awaitSdkStart();
  return ::server_bind_device(server, sn, key, out_device_id);
}
int LiveSdkPort::server_rename_device(void* server, int device_id, const char* name) {
  awaitSdkStart();
  return ::server_rename_device(server, device_id, name);
}
// The search handle produced here through out_search is the value that probe and close take.
int LiveSdkPort::lan_search_open(const lan_search_param* param, void** out_search) {
  awaitSdkStart();
  return ::lan_search_open(param, out_search);
}
int LiveSdkPort::lan_search_probe(void* search) {
  awaitSdkStart();
  return ::lan_search_probe(search);
}
int LiveSdkPort::lan_search_close(void* search) {
  awaitSdkStart();
  return ::lan_search_close(search);
}
// Returns two things: the result record through out and a stream handle through out_audio.
int LiveSdkPort::pu_open_audio(void* session, const pu_open_audio_param* param,
                               _OPEN_AUDIO_RES* out, void** out_audio) {
  awaitSdkStart();
  return ::pu_open_audio(session, param, out, out_audio);
}
int LiveSdkPort::pu_start_audio(void* audio) {
  awaitSdkStart();
  return ::pu_start_audio(audio);
}
int LiveSdkPort::pu_stop_audio(void* audio) {
  awaitSdkStart();
  return ::pu_stop_audio(audio);
}
int LiveSdkPort::pu_close_audio(void* audio, int reserved) {
  awaitSdkStart();
  return ::pu_close_audio(audio, reserved);
}
int LiveSdkPort::pu_open_talk(void* session, const pu_open_talk_param* param, void** out_talk) {
  awaitSdkStart();
  return ::pu_open_talk(session, param, out_talk);
}
int LiveSdkPort::pu_start_talk(void* talk) {
  awaitSdkStart();
  return ::pu_start_talk(talk);
}
// frame is borrowed for the call only; the port keeps no reference to it.
int LiveSdkPort::pu_send_talk_data(void* talk, const _FRAME_DATA* frame) {
  awaitSdkStart();
  return ::pu_send_talk_data(talk, frame);
}
int LiveSdkPort::pu_stop_talk(void* talk) {
  awaitSdkStart();
  return ::pu_stop_talk(talk);
}
int LiveSdkPort::pu_close_talk(void* talk) {
  awaitSdkStart();
  return ::pu_close_talk(talk);
}
// channel, ptz_cmd and speed are plain ints, with no range check on this side.
int LiveSdkPort::pu_ptz_control(void* session, int channel, int ptz_cmd, int speed) {
  awaitSdkStart();
  return ::pu_ptz_control(session, channel, ptz_cmd, speed);
}
// area_id and expand are forwarded as given. The reset below takes the same arguments.
int LiveSdkPort::pu_set_alarm(void* session, int area_id, const char* expand) {
  awaitSdkStart();
  return ::pu_set_alarm(session, area_id, expand);
}
int LiveSdkPort::pu_reset_alarm(void* session, int area_id, const char* expand) {
  awaitSdkStart();
  return ::pu_reset_alarm(session, area_id, expand);
}
int LiveSdkPort::yuv_to_bitmap(void* yuv, int format, void** out_bitmap) {
  awaitSdkStart();
  return ::yuv_to_bitmap(yuv, format, out_bitmap);
}
int LiveSdkPort::bitmap_get_info_header(void* bitmap, void** out_header) {
  awaitSdkStart();
  return ::bitmap_get_info_header(bitmap, out_header);
}
// The size arrives as a uint32_t through out_size, next to the data pointer.
int LiveSdkPort::bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data) {
  awaitSdkStart();
  return ::bitmap_get_image_data(bitmap, out_size, out_data);
}
int LiveSdkPort::bitmap_release(void* bitmap) {
  awaitSdkStart();
  return ::bitmap_release(bitmap);
}
int LiveSdkPort::pu_request_video(void* video) {
  awaitSdkStart();
  return ::pu_request_video(video);
}
// The record parameters are const here. local_playback_open takes the same type non-const, so the
// SDK may write into it there.
int LiveSdkPort::local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record) {
  awaitSdkStart();
  return ::local_record_open(param, out_record);
}
int LiveSdkPort::local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written) {
  awaitSdkStart();
  return ::local_record_write(record, frame, written);
}
int LiveSdkPort::local_record_close(void* record) {
  awaitSdkStart();
  return ::local_record_close(record);
}
// mode comes last, after the output handle, unlike most open calls here.
int LiveSdkPort::local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode) {
  awaitSdkStart();
  return ::local_playback_open(io, out_playback, mode);
}
// sink is a plain function pointer, so it cannot carry a capture. Any context must travel in user.
// The port adds no wrapper, so sink runs however and wherever the SDK calls it.
int LiveSdkPort::local_playback_set_callback(void* playback, void (*sink)(void*, _PLAYBACK_FRAME*),
                                             void* user) {
  awaitSdkStart();
  return ::local_playback_set_callback(playback, sink, user);
}
int LiveSdkPort::local_playback_start(void* playback) {
  awaitSdkStart();
  return ::local_playback_start(playback);
}
int LiveSdkPort::local_playback_stop(void* playback) {
  awaitSdkStart();
  return ::local_playback_stop(playback);
}
int LiveSdkPort::local_playback_pause(void* playback) {
  awaitSdkStart();
  return ::local_playback_pause(playback);
}
int LiveSdkPort::local_playback_resume(void* playback) {
  awaitSdkStart();
  return ::local_playback_resume(playback);
}
int LiveSdkPort::local_playback_close(void* playback) {
  awaitSdkStart();
  return ::local_playback_close(playback);
}
// Returns both a _PLAYBACK_RES through out and a handle through out_playback, like pu_open_audio.
int LiveSdkPort::pu_open_playback(void* session, const pu_open_playback_param* param,
                                  _PLAYBACK_RES* out, void** out_playback) {
  awaitSdkStart();
  return ::pu_open_playback(session, param, out, out_playback);
}
int LiveSdkPort::pu_start_playback(void* playback) {
  awaitSdkStart();
  return ::pu_start_playback(playback);
}
int LiveSdkPort::pu_stop_playback(void* playback) {
  awaitSdkStart();
  return ::pu_stop_playback(playback);
}
int LiveSdkPort::pu_pause_playback(void* playback) {
  awaitSdkStart();
  return ::pu_pause_playback(playback);
}
int LiveSdkPort::pu_resume_playback(void* playback) {
  awaitSdkStart();
  return ::pu_resume_playback(playback);
}
int LiveSdkPort::pu_close_playback(void* playback) {
  awaitSdkStart();
  return ::pu_close_playback(playback);
}
int LiveSdkPort::audio_codec_create(int codec_type, void** out_codec) {
  awaitSdkStart();
  return ::audio_codec_create(codec_type, out_codec);
}
// Outputs come first (out_pcm, out_len), then the input frame and its length, then the sample
// rate. The order is kept exactly as the SDK has it.
int LiveSdkPort::audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame,
                                    int frame_len, int sample_rate) {
  awaitSdkStart();
  return ::audio_codec_decode(codec, out_pcm, out_len, frame, frame_len, sample_rate);
}
// Uses the same output-first order as decode: the encoded buffer and its length, then the PCM
// input and sample rate.
int LiveSdkPort::audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm,
                                    int pcm_len, int sample_rate) {
  awaitSdkStart();
  return ::audio_codec_encode(codec, out, out_len, pcm, pcm_len, sample_rate);
}
int LiveSdkPort::audio_codec_destroy(void* codec) {
  awaitSdkStart();
  return ::audio_codec_destroy(codec);
}
// Takes no output pointer, so the status code is the only thing returned here.
int LiveSdkPort::server_get_alarm_history(void* server, const char* start, const char* end,
                                          int page) {
  awaitSdkStart();
  return ::server_get_alarm_history(server, start, end, page);
}
int LiveSdkPort::server_get_alarm_history_count(void* server, int* out) {
  awaitSdkStart();
  return ::server_get_alarm_history_count(server, out);
}
int LiveSdkPort::server_get_alarm_history_item(void* server, int index, alarm_history_item* out) {
  awaitSdkStart();
  return ::server_get_alarm_history_item(server, index, out);
}
int LiveSdkPort::server_mark_alarm_history_all_read(void* server) {
  awaitSdkStart();
  return ::server_mark_alarm_history_all_read(server);
}
// ids is a single C string, passed as is; its format is left to the SDK.
int LiveSdkPort::server_mark_alarm_history_read(void* server, const char* ids) {
  awaitSdkStart();
  return ::server_mark_alarm_history_read(server, ids);
}
// The SDK sets *out to an opaque pointer; the port does not interpret it.
int LiveSdkPort::node_get_detail_first(void* node, void** out) {
  awaitSdkStart();
  return ::node_get_detail_first(node, out);
}
int LiveSdkPort::pu_open_record_query(void* session, const pu_record_query_param* param,
                                      void** out_query) {
  awaitSdkStart();
  return ::pu_open_record_query(session, param, out_query);
}
// item is caller-owned storage that the SDK fills.
int LiveSdkPort::pu_get_record_item(void* query, pu_record_item* item) {
  awaitSdkStart();
  return ::pu_get_record_item(query, item);
}
int LiveSdkPort::pu_close_record_query(void* query, int reserved) {
  awaitSdkStart();
  return ::pu_close_record_query(query, reserved);
}
