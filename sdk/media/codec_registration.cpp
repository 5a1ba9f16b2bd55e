// Registration of the codec source unit, in the order its components are
// listed: video, video_player, audio, audio_collector, audio_player.
#include "sdk/media/codec_audio.h"
#include "sdk/media/codec_stubs.h"
#include "sdk/media/codec_video.h"

void register_codec_interfaces() {
  register_codec_video_interfaces();
  register_video_player_interfaces();
  register_codec_audio_interfaces();
  register_audio_collector_interfaces();
  register_audio_player_interfaces();
}

namespace {
void (*s_register_fn)() = [] { register_codec_interfaces(); };
[[maybe_unused]] int s_registered = invoke_registration(&s_register_fn);
}  // namespace
