/*
 * Fills the tables of the video player, audio collector and audio player with entries that accept
 * any arguments and do nothing, and registers each under its uid through one shared helper. Every
 * int-returning entry answers 0 and the collector's instance entry answers null, so callers see
 * success but get no object and no data.
 */
#include "sdk/media/codec_stubs.h"

namespace {
bio_plain_chain_t<video_player_vtbl_t> s_video_player_chain;
bio_plain_chain_t<audio_collector_vtbl_t> s_audio_collector_chain;
bio_plain_chain_t<audio_player_vtbl_t> s_audio_player_chain;

// Serves every slot of shape int(void*), so get_buffer_size also reports 0 bytes.
int ok(void*) { return 0; }
void nothing(void*) {}
void ignore_frame(void*, const char*, int) {}

template <class P, class Fill>
void register_count_only(bio_plain_chain_t<P>& chain, const char* uid, Fill fill) {
  // Objects are created, retained and released by the plain object functions; fill receives the
  // chain's table and sets its entries before the uid is registered.
  bio_fill_and_register(chain, uid, &bio_create_plain_object, &bio_retain_plain_object,
                        &bio_release_plain_object, fill);
}
}  // namespace

void register_video_player_interfaces() {
  register_count_only(s_video_player_chain, video_player_t::uid, [](video_player_vtbl_t& v) {
    v.init = &ok;
    v.uninit = &ok;
    v.start = &nothing;
    v.stop = &nothing;
    v.insert_frame = &ignore_frame;
    v.get_buffer_size = &ok;
    v.set_wnd = [](void*, void*) {};
    v.set_image_param = [](void*, int, int, int) {};
  });
}

void register_audio_collector_interfaces() {
  register_count_only(s_audio_collector_chain, audio_collector_t::uid,
                      [](audio_collector_vtbl_t& v) {
                        v.instance = []() -> void* { return nullptr; };
                        v.init = [](void*, int, int, int, int, int) { return 0; };
                        v.uninit = &ok;
                        v.set_audio_data_cb = [](void*, callback_m*) { return 0; };
                        v.reset_audio_data_cb = [](void*, int) {};
                        v.start = &ok;
                        v.stop = &ok;
                      });
}

void register_audio_player_interfaces() {
  register_count_only(s_audio_player_chain, audio_player_t::uid, [](audio_player_vtbl_t& v) {
    v.init = [](void*, void*, int, int, int, int) { return 0; };
    v.start = &nothing;
    v.stop = &nothing;
    v.insert_frame = &ignore_frame;
  });
}
