#include "app/shell/live_sdk_port.h"

#include "sdk/interface/qvsdk.h"

int LiveSdkPort::sdk_init() { return ::sdk_init(); }

int LiveSdkPort::server_login(const LoginRequest&, void** out_server, char*, int) {
  if (out_server) *out_server = nullptr;
  return SDK_ERR_CREATE;
}
int LiveSdkPort::server_logout(void*) { return SDK_ERR_EMPTY_HANDLE; }
int LiveSdkPort::server_get_group_list(void*) { return SDK_ERR_EMPTY_HANDLE; }
int LiveSdkPort::server_get_user_info(void*, _USER_INFO** out) {
  if (out) *out = nullptr;
  return SDK_ERR_EMPTY_HANDLE;
}
int LiveSdkPort::server_get_tree(void*, void** out_tree) {
  if (out_tree) *out_tree = nullptr;
  return SDK_ERR_EMPTY_HANDLE;
}

int LiveSdkPort::pu_login(const char* ip, uint16_t port, const char* sn, const char* user,
                          const char* password, int auth_type, void** out_session) {
  return ::pu_login(ip, port, sn, user, password, auth_type, out_session);
}
int LiveSdkPort::pu_login_by_node(void* node, const int connect_param[3], void** out_session) {
  return ::pu_login_by_node(node, connect_param, out_session);
}
int LiveSdkPort::pu_logout(void* session, int reserved) { return ::pu_logout(session, reserved); }
int LiveSdkPort::pu_get_device_info(void* session, _DEVICE_INFO* out) {
  return ::pu_get_device_info(session, out);
}
int LiveSdkPort::pu_get_connect_type(void* session, int* out) {
  return ::pu_get_connect_type(session, out);
}
int LiveSdkPort::pu_open_video(void* session, const pu_open_video_param* param, void** out_video) {
  return ::pu_open_video(session, param, out_video);
}
int LiveSdkPort::pu_start_video(void* video, _OPEN_VIDEO_RES* out) {
  return ::pu_start_video(video, out);
}
int LiveSdkPort::pu_stop_video(void* video) { return ::pu_stop_video(video); }
int LiveSdkPort::pu_close_video(void* video) { return ::pu_close_video(video); }
int LiveSdkPort::pu_get_area_info(void* session, bool* armed) {
  return ::pu_get_area_info(session, armed);
}
int LiveSdkPort::node_get_channel_detail(void* node, void** out) {
  return ::node_get_channel_detail(node, out);
}
int LiveSdkPort::sdk_free(void* p) { return ::sdk_free(p); }

int LiveSdkPort::tree_get_root(void* tree, void** out_node) {
  return ::tree_get_root(tree, out_node);
}
int LiveSdkPort::tree_release(void* tree) { return ::tree_release(tree); }
int LiveSdkPort::tree_sort(void* tree, void* node, int sort_mode) {
  return ::tree_sort(tree, node, sort_mode);
}
int LiveSdkPort::node_get_children_count(void* node, int* out) {
  return ::node_get_children_count(node, out);
}
int LiveSdkPort::node_get_child_at(void* node, int index, void** out_child) {
  return ::node_get_child_at(node, index, out_child);
}
int LiveSdkPort::node_get_type(void* node, int* out) { return ::node_get_type(node, out); }
int LiveSdkPort::node_get_id(void* node, int* out) { return ::node_get_id(node, out); }
int LiveSdkPort::node_get_sn(void* node, char** out) { return ::node_get_sn(node, out); }
int LiveSdkPort::node_get_name(void* node, char** out) { return ::node_get_name(node, out); }

int LiveSdkPort::video_decoder_create(int codec_type, void** out_decoder) {
  return ::video_decoder_create(codec_type, out_decoder);
}
int LiveSdkPort::video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) {
  return ::video_decoder_decode(decoder, data, len, out_yuv);
}
int LiveSdkPort::video_decoder_destroy(void* decoder) { return ::video_decoder_destroy(decoder); }
int LiveSdkPort::yuv_get_planes(void* yuv, yuv_planes* out) { return ::yuv_get_planes(yuv, out); }
int LiveSdkPort::yuv_release(void* yuv) { return ::yuv_release(yuv); }
