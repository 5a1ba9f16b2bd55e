/*
 * Builds what the live page needs for snapshots and recordings: a recording path that fits the
 * recorder's limit, the fixed-size recording description, a snapshot buffer shifted by one byte,
 * and the text key for the photo album's result. The helpers in the anonymous namespace do the
 * byte work. fileSafe replaces unsafe characters, utf8Prefix cuts a string only at a UTF-8
 * character boundary, and copyField uses that cut to fill terminated char arrays.
 * QVLocalRecordPath uses fileSafe and utf8Prefix, and QVLocalRecordParam uses copyField for the
 * path, serial and device name.
 */
#include "app/player/qv_player_capture.h"

#include <cstdio>
#include <cstring>

#include "platform/media/photo_album.h"

namespace {
constexpr const char* kRecordSuffix = ".qvv";

// The longest prefix of `s` of at most `n` bytes that ends on a character.
std::string utf8Prefix(const std::string& s, size_t n) {
  // When the string already fits it is returned whole; past this check s.size() > n, so s[n] below
  // is a valid byte.
  if (s.size() <= n) return s;
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string fileSafe(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass unchanged, so multi-byte UTF-8 characters survive. Only '/', C0
    // control characters and DEL become '_'.
    if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

// A bounded, terminated copy into a fixed field, cut on a character.
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  // N - 1 keeps one byte for the terminator, so the write to field[cut.size()] is at most
  // field[N-1].
  const std::string cut = utf8Prefix(text, N - 1);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
}
}  // namespace

std::string QVLocalRecordPath(const std::string& dir, const NSDate& when, const std::string& name) {
  const NSDateComponents c = NSCalendar::currentCalendar().components(
      NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitHour |
          NSCalendarUnitMinute | NSCalendarUnitSecond,
      when);
  char time[64];
  std::snprintf(time, sizeof time, "%04ld-%02ld-%02ld_%02ld:%02ld:%02ld", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  const std::string head = dir + "/" + time + "_";
  // The fixed part is dir, "/", the 19-character time, "_" and ".qvv". Example: a 200-byte dir
  // gives head 221 and fixed 225, which leaves 30 bytes for the name.
  const size_t fixed = head.size() + std::strlen(kRecordSuffix);
  const std::string safe = fileSafe(name);
  // When the fixed part alone reaches the limit, room is 0 and the name is left out.
  const size_t room = fixed < kRecordPathMaxBytes ? kRecordPathMaxBytes - fixed : 0;
  return head + utf8Prefix(safe, room) + kRecordSuffix;
}

_LOCAL_RECORD_PARAM QVLocalRecordParam(const std::string& path, const _OPEN_VIDEO_RES& video,
                                       const std::optional<_OPEN_AUDIO_RES>& audio,
                                       const std::string& sn, const std::string& deviceName) {
  _LOCAL_RECORD_PARAM p;
  // Zeroing first makes every field not set below 0, including all audio fields when no audio
  // stream is given.
  std::memset(&p, 0, sizeof p);
  copyField(p.file_name, path);
  p.video_fmt = video.encoding;
  p.video_fps = static_cast<uint32_t>(video.fps);
  p.video_width = static_cast<uint32_t>(video.image_width);
  p.video_height = static_cast<uint32_t>(video.image_height);
  if (audio) {
    p.audio_fmt = audio->type;
    p.audio_channel = static_cast<uint32_t>(audio->audio_channel);
    p.audio_sample = static_cast<uint32_t>(audio->sample);
  }
  copyField(p.device_sn, sn);
  copyField(p.device_name, deviceName);
  p.record_type = 0;
  return p;
}

std::vector<uint8_t> QVShiftImageBytes(const uint8_t* data, size_t size) {
  // out[0] stays 0 and the last input byte is dropped. A size of 0 or 1, or null data, gives a
  // buffer of only zeros.
  std::vector<uint8_t> out(size, 0);
  if (size > 1 && data) std::memcpy(out.data() + 1, data, size - 1);
  return out;
}

std::string QVAlbumMessageKey(int error) {
  // 0 means success. Any code not listed falls to the generic failure key.
  switch (error) {
    case 0:
      return "Player_SaveImageToAlbum";
    case kPhotoLibraryDataUnavailableError:
      return "Player_SaveImage3310";
    case kPhotoLibraryDataEncodingError:
      return "Player_SaveImage3304";
    case kPhotoLibraryWriteBusyError:
      return "Player_SaveImage3301";
    default:
      return "Player_SaveImageFailed";
  }
}
