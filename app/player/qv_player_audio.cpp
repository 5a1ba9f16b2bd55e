// The live page's sound: listening, talk-back and the audio frame path.
#include "app/player/qv_player_audio.h"

QVAudioStreamKind QVAudioStreamKindOf(int codecType) {
  switch (codecType) {
    case 0:
      return {320, 1, 320, true};
    case 2:
      return {320, 1, 200, false};
    case 4:
      return {4096, 2, 320, true};
    case 5:
      return {1200, 1, 160, false};
    case 6:
      return {640, 1, 160, false};
    default:  // 1, 3 and unknown types are played as silence
      return {0, 1, 200, false};
  }
}
