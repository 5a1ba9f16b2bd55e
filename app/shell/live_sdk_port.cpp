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
int LiveSdkPort::server_unbind_device(void* server, int device_id) {
  return ::server_unbind_device(server, device_id);
}
int LiveSdkPort::server_get_alarm_history_unread_count(void* server, int* out) {
  return ::server_get_alarm_history_unread_count(server, out);
}

int LiveSdkPort::tree_get_root(void* tree, void** out_node) {
  return ::tree_get_root(tree, out_node);
}
int LiveSdkPort::tree_release(void* tree) { return ::tree_release(tree); }
int LiveSdkPort::tree_sort(void* tree, void* node, int sort_mode) {
  return ::tree_sort(tree, node, sort_mode);
}
int LiveSdkPort::tree_find_device_by_sn(void* tree, const char* sn, void** out_node) {
  return ::tree_find_device_by_sn(tree, sn, out_node);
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
int LiveSdkPort::node_get_address(void* node, char** out) { return ::node_get_address(node, out); }
int LiveSdkPort::node_get_channel_detail(void* node, void** out) {
  return ::node_get_channel_detail(node, out);
}
int LiveSdkPort::node_is_online(void* node, bool* out) { return ::node_is_online(node, out); }
int LiveSdkPort::node_group_statistics(void* node, int* online, int* total) {
  return ::node_group_statistics(node, online, total);
}

int LiveSdkPort::video_decoder_create(int codec_type, void** out_decoder) {
  return ::video_decoder_create(codec_type, out_decoder);
}
int LiveSdkPort::video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) {
  return ::video_decoder_decode(decoder, data, len, out_yuv);
}
int LiveSdkPort::video_decoder_destroy(void* decoder) { return ::video_decoder_destroy(decoder); }
int LiveSdkPort::yuv_get_planes(void* yuv, yuv_planes* out) { return ::yuv_get_planes(yuv, out); }
int LiveSdkPort::yuv_release(void* yuv) { return ::yuv_release(yuv); }
