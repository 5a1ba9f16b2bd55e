// Components registered beside the codecs that do nothing: the video
// player, the audio collector and the audio player. Their objects hold only
// a reference count; nothing in the SDK looks their uids up.
#pragma once
#include "sdk/runtime/bio.h"

struct callback_m;

struct video_player_vtbl_t {
  bio_vtbl_t hdr;
  int (*init)(void* h);
  int (*uninit)(void* h);
  void (*start)(void* h);
  void (*stop)(void* h);
  void (*insert_frame)(void* h, const char* data, int len);
  int (*get_buffer_size)(void* h);
  void (*set_wnd)(void* h, void* window);
  void (*set_image_param)(void* h, int a, int b, int c);
};

struct audio_collector_vtbl_t {
  bio_vtbl_t hdr;
  void* (*instance)();  // takes no object
  int (*init)(void* h, int a, int b, int c, int d, int e);
  int (*uninit)(void* h);
  int (*set_audio_data_cb)(void* h, callback_m* cb);  // neither kept nor retained
  void (*reset_audio_data_cb)(void* h, int a);
  int (*start)(void* h);
  int (*stop)(void* h);
};

struct audio_player_vtbl_t {
  bio_vtbl_t hdr;
  int (*init)(void* h, void* a, int b, int c, int d, int e);
  void (*start)(void* h);
  void (*stop)(void* h);
  void (*insert_frame)(void* h, const char* data, int len);
};

struct video_player_t {
  static constexpr const char* uid = "uid.impl.codec.video_player";
};
struct audio_collector_t {
  static constexpr const char* uid = "uid.impl.codec.audio_collector";
};
struct audio_player_t {
  static constexpr const char* uid = "uid.impl.codec.audio_player";
};

void register_video_player_interfaces();
void register_audio_collector_interfaces();
void register_audio_player_interfaces();
