// What the live page's sound needs to know of a device's audio stream.
#pragma once
#include <cstdint>

// How a stream of one codec type is decoded and played.
struct QVAudioStreamKind {
  int decodeBytes = 0;        // decode buffer; 0: frames are not decoded
  int channels = 1;           // of the player
  uint32_t primingBytes = 0;  // zero bytes per output buffer at start
  bool logsLength = false;    // the decoded length is logged
};
QVAudioStreamKind QVAudioStreamKindOf(int codecType);
