// qvsdk: the SDK's flat interface. A host program includes this one header
// and links libqvsdk (CMake: find_package(qvsdk) and qvsdk::qvsdk;
// pkg-config: qvsdk).
//
// ---------------------------------------------------------------------------
// Start-up
//   Call sdk_init once before any other function. Calling it again is
//   harmless. There is no shutdown call: the SDK's components and its two
//   worker threads live until the process ends.
//
// Results
//   Every function returns an int: 0 (SDK_OK) on success, else one of
//     SDK_ERR_ARGUMENT (0x1000003)  a null pointer or handle, a text too
//                                   long, a negative index;
//     SDK_ERR_CREATE   (0x1000002)  an SDK object could not be created;
//     SDK_ERR_EMPTY_HANDLE (-1)     the handle's holder is empty (closed);
//     SDK_ERR_NO_MORE  (0x1000006)  an iteration has no more items;
//     SDK_ERR_TIMEOUT  (0x1000007)  a blocking call got no answer in time;
//   or the failing SDK component's code with its top four bits cleared
//   (never negative; 0x40900105 arrives as 0x00900105).
//   Arguments are checked first (SDK_ERR_ARGUMENT), then out-parameters are
//   cleared to their stated start values, then the handle's holder is
//   checked (SDK_ERR_EMPTY_HANDLE). On failure, handle out-parameters stay
//   null and records you passed are left as they were.
//
// Handles
//   Sessions, streams and trees are handed out as holders: opaque void*
//   values you keep and pass back unchanged. A holder owns one reference to
//   the SDK object inside. The family's close, logout or release call
//   empties it; every later call with the same handle answers -1. Holders
//   are never freed (neither by you nor by the SDK), so a stale handle is
//   always safe to pass. A close must not run at the same time as another
//   call on the same handle: guard each handle with your own lock.
//   Tree nodes are handed out as plain pointers into the tree: they stay
//   valid while the tree handle they came from is held, and you never free
//   them.
//
// Threads
//   Functions may be called from any thread. Calls that talk to a device or
//   the platform block the calling thread until the SDK has finished the
//   operation, so call them off your user-interface thread. A blocking call
//   gives up after a generous time-out (120 s) and answers SDK_ERR_TIMEOUT;
//   whatever the SDK completes later is released by the SDK.
//   Frame sinks and other callbacks you register run on the SDK's worker
//   threads (or a local playback reader's own thread), never on yours; keep
//   them short and do not make blocking calls inside them.
//
// Texts
//   Texts are NUL-terminated UTF-8. Texts returned by node calls belong to
//   the tree: copy what you keep. Buffers the SDK hands over to you are
//   released with sdk_free.
//
// Records
//   Every record that crosses the interface is byte-packed (no padding;
//   pointers 8 bytes, int and u32 4 bytes, 64-bit fields 8 bytes).
// ---------------------------------------------------------------------------
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/device/tree_sort.h"
#include "sdk/interface/sdk_result_codes.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/media/bitmap_header.h"
#include "sdk/protocol/frame_data.h"
#include "sdk/utility/device_search_records.h"

// ===========================================================================
// Start-up and buffers
// ===========================================================================

// Registers every SDK component and sets the SDK's worker threads to two.
// Returns 0. A second call registers nothing new and changes nothing else.
int sdk_init();

// Releases a buffer the SDK handed to you (for example a platform command's
// reply). 0; SDK_ERR_ARGUMENT for a null pointer (nothing is freed).
int sdk_free(void* p);

// ===========================================================================
// Media frames
// ===========================================================================
//
// _FRAME_INFO (16 bytes, declared with the SDK's frame record):
//   channel      u16  channel number
//   media_type   u16  1, 3 or 4 when the SDK built the header itself
//   stream_type  u16  stream type
//   frame_type   u16  0 and 1 video (1 a key frame); 5, 6, 7, 8, 10, 11, 12
//                     audio (the audio codec type); 9 on-screen-display text
//   timestamp    u64  milliseconds
//
// One media frame. `data` holds `len` bytes: the same 16-byte header, then
// the payload. A frame and its bytes belong to the SDK and are valid only
// during the callback that delivers them: copy what you keep.
#pragma pack(push, 1)
struct _FRAME_DATA {
  _FRAME_INFO info;
  uint32_t len;
  uint8_t* data;
};
#pragma pack(pop)
static_assert(sizeof(_FRAME_DATA) == 28);
static_assert(offsetof(_FRAME_DATA, len) == 16);
static_assert(offsetof(_FRAME_DATA, data) == 20);

// Live video and audio sink: code 0 with each frame; a non-zero device code
// and a null frame when the stream fails.
typedef void (*frame_callback)(void* user, _FRAME_DATA* frame, int code);
// Remote playback sink: end 0 with each frame; end 1 with an all-zero
// frame at the end of the recording.
typedef void (*playback_frame_callback)(void* user, unsigned char end, _FRAME_DATA* frame,
                                        int code);

// ===========================================================================
// Device tree
// ===========================================================================
//
// The account's groups, devices and channels as a tree. A tree handle is a
// holder; nodes are plain pointers owned by the tree. None of these calls
// touches the network; each reads the tree under the tree's own lock, so
// the platform session may refresh the tree from another thread meanwhile.
// A node pointer itself, though, is only valid while the node is in the
// tree: take a new tree handle and walk again after a refresh.
//
// Node types (_NODE_TYPE): 1 device, 2 device with channels (a recorder),
// 3 group, 4 channel. The root is a group with id 0.

// Tree calls: null tree handle or null out-pointer -> SDK_ERR_ARGUMENT;
// empty holder -> -1.

// *out_node = the root group.
int tree_get_root(void* tree, void** out_node);
// *out_node = the device with that serial number (exact, case-sensitive),
// or null when there is none (still 0). Null sn -> SDK_ERR_ARGUMENT.
int tree_find_device_by_sn(void* tree, const char* sn, void** out_node);
// Drops the holder's tree and empties the holder; node pointers taken from
// it must not be used afterwards.
int tree_release(void* tree);
// Sorts the children of `node` and of every group and recorder below it
// (the whole tree for a null node): groups first, then online devices and
// channels, then offline devices, each run by name (Chinese names by the
// initials of their reading). sort_mode: pass 0 (SORT_MODE_DEFAULT).
// 0, or SDK_ERR_SORT (1) when the tree reports a failure.
int tree_sort(void* tree, void* node, int sort_mode);
// *out = the number of devices (types 1 and 2) in the whole tree.
int tree_get_all_device_count(void* tree, int* out);
// *out_node = the device at `index` (0-based, depth first; a recorder counts
// once), or null past the end (still 0). Negative index -> SDK_ERR_ARGUMENT.
int tree_get_all_device_at(void* tree, int index, void** out_node);

// Node calls: null node or null out-pointer -> SDK_ERR_ARGUMENT. A node
// without a record, or a call that does not fit the node's type, gives
// SDK_ERR_ARGUMENT with the out-parameter at its start value.

// *out = the number of children.
int node_get_children_count(void* node, int* out);
// *out_child = the child at index, or null past the end (still 0).
// Negative index -> SDK_ERR_ARGUMENT.
int node_get_child_at(void* node, int index, void** out_child);
// *out = the node type (start value 0).
int node_get_type(void* node, int* out);
// *out = the node's platform id; a channel carries its device's id (start
// value -1).
int node_get_id(void* node, int* out);
// *out = the first text of the node's record: a device's GuId, a group's or
// channel's name; null when the node has no detail record (start value
// null).
int node_get_detail_first(void* node, void** out);
// *out = a channel's record (start value null); channels only. The record
// is laid out as {int32 number; char* name} (packed).
int node_get_channel_detail(void* node, void** out);
// *out = a device's serial number (start value null); devices only.
int node_get_sn(void* node, char** out);
// *out = a device's address text "scheme://host:port" (start value null);
// devices only.
int node_get_address(void* node, char** out);
// *out = your rights on a device, its rights text read as a decimal number
// (start value all ones); devices with a rights text only.
int node_get_power_value(void* node, uint64_t* out);
// *out = the name of a device, group or channel (start value null).
int node_get_name(void* node, char** out);
// *out = whether the device or channel is online.
int node_is_online(void* node, bool* out);
// Counts the devices and channels below `node`, walking its groups and
// recorders: *total = devices (type 1) and channels, *online = those of
// them online. A recorder counts through its channels, not itself. A null
// node gives 0 and 0. Null online or total -> SDK_ERR_ARGUMENT.
int node_group_statistics(void* node, int* online, int* total);

// ===========================================================================
// Codecs and pictures
// ===========================================================================
//
// Audio codecs turn a device's audio frames into 16-bit mono PCM and your
// microphone's PCM into frames for talk-back; a video decoder turns one
// encoded H.264 frame into one picture; a picture gives its planes for
// drawing and converts into a bitmap for snapshots. None of these calls
// touches the network or takes a lock: decoding runs on the calling thread,
// and each codec, decoder, picture or bitmap is used by one thread at a
// time.
//
// Handles: an audio codec, a picture and a bitmap are plain object
// pointers; a video decoder is a holder. Release each when you are done
// (audio_codec_destroy, yuv_release, bitmap_release, video_decoder_destroy).

// Audio codec types (the type of a device's audio stream, a recording's
// audio format, or 2 for talk-back).
constexpr int AUDIO_CODEC_RAW = 0;
constexpr int AUDIO_CODEC_SPEEX = 2;
constexpr int AUDIO_CODEC_AAC = 4;
constexpr int AUDIO_CODEC_G711A = 5;
constexpr int AUDIO_CODEC_G711U = 6;

// Bitmap formats of yuv_to_bitmap: 1, 2 and 3 give 32-bit pixels (each a
// little-endian 0x00RRGGBB), 4 gives 16-bit 5-6-5 pixels.
constexpr int BITMAP_RGB32 = 1;
constexpr int BITMAP_RGB565 = 4;

#pragma pack(push, 1)
// A picture's geometry and planes (Y full size, U and V half width and
// half height). The planes belong to the picture: valid until yuv_release.
struct yuv_planes {
  int width;
  int height;
  int y_stride;
  int u_stride;
  int v_stride;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};
#pragma pack(pop)
static_assert(sizeof(yuv_planes) == 44);
static_assert(offsetof(yuv_planes, y) == 20);

// *out_codec = a new audio codec of codec_type (any value is accepted; a
// type the codec does not handle fails at decode or encode). Null out_codec
// -> SDK_ERR_ARGUMENT; a codec that cannot start -> its code with the top
// four bits cleared.
int audio_codec_create(int codec_type, void** out_codec);

// Decodes one audio frame as a frame sink delivered it: the 16-byte frame
// header, then the payload; only the payload is decoded. *out_len is in and
// out: the capacity of out_pcm on entry, the PCM bytes written on success.
// sample_rate: the stream's rate in Hz (Speex: 8000 or 16000).
// Null codec, out_pcm, out_len or frame, a negative capacity, or a frame
// shorter than its header -> SDK_ERR_ARGUMENT. Otherwise the codec's own
// result, unmasked: 0, or 0x403000xx (0x4030000d when out_pcm is too
// small; *out_len then holds the bytes needed).
int audio_codec_decode(void* codec, void* out_pcm, int* out_len, const void* frame, int frame_len,
                       int sample_rate);

// Encodes pcm_len bytes of 16-bit mono PCM at sample_rate Hz (talk-back
// uses 8000) into out. *out_len is in and out: the capacity of out, then
// the bytes written. Null codec, out, out_len or pcm, pcm_len <= 0 or a
// negative capacity -> SDK_ERR_ARGUMENT; otherwise the codec's own result,
// unmasked, as for audio_codec_decode.
int audio_codec_encode(void* codec, void* out, int* out_len, const void* pcm, int pcm_len,
                       int sample_rate);

// Releases an audio codec. Null -> SDK_ERR_ARGUMENT. The pointer must not
// be used afterwards.
int audio_codec_destroy(void* codec);

// *out_decoder = a new H.264 decoder. codec_type: 1 or 2 (pass 1); any
// other -> SDK_ERR_ARGUMENT. Null out_decoder -> SDK_ERR_ARGUMENT; a
// decoder that cannot start -> its code with the top four bits cleared.
int video_decoder_create(int codec_type, void** out_decoder);

// Decodes one encoded frame into *out_yuv, a new picture of yours. data:
// the frame's bytes as a frame sink delivered them (the 16-byte header,
// then Annex-B H.264 units), or the units alone. A frame that yields no picture (parameter sets
// alone, damaged data, or a picture that needs a key frame first) -> SDK_VIDEO_NO_PICTURE. Null
// decoder, data or out_yuv, or len <= 0 -> SDK_ERR_ARGUMENT; empty holder -> -1; no picture object
// -> SDK_ERR_CREATE.
int video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv);

// A frame gave no picture.
constexpr int SDK_VIDEO_NO_PICTURE = 0x300005;

// Releases the decoder and empties its handle. Pictures it made stay
// valid. Null -> SDK_ERR_ARGUMENT; empty -> -1.
int video_decoder_destroy(void* decoder);

// Fills *out with the picture's geometry and planes. Null yuv or out ->
// SDK_ERR_ARGUMENT.
int yuv_get_planes(void* yuv, yuv_planes* out);

// *out_bitmap = a new bitmap of the picture in `format` (BITMAP_RGB32 and
// 2, 3: 32 bits per pixel; BITMAP_RGB565: 16), rows top-down, each row
// padded to a multiple of 4 bytes. Null yuv or out_bitmap, a picture
// without size, or another format -> SDK_ERR_ARGUMENT; no memory for it ->
// SDK_ERR_CREATE.
int yuv_to_bitmap(void* yuv, int format, void** out_bitmap);

// Releases a picture. Null -> SDK_ERR_ARGUMENT.
int yuv_release(void* yuv);

// *out_data = the bitmap's pixel rows (first row first) and, when out_size
// is not null, *out_size = their byte count. They belong to the bitmap:
// valid until bitmap_release. Null bitmap or out_data -> SDK_ERR_ARGUMENT.
int bitmap_get_image_data(void* bitmap, uint32_t* out_size, void** out_data);

// *out_header = the bitmap's QV_BITMAPINFOHEADER_EX (width; height
// negative for top-down rows; bits per pixel; image size = row stride x
// rows; colour masks 0xF800, 0x07E0, 0x001F for 16-bit pixels). It belongs
// to the bitmap. Null bitmap or out_header -> SDK_ERR_ARGUMENT.
int bitmap_get_info_header(void* bitmap, void** out_header);

// Releases a bitmap. Null -> SDK_ERR_ARGUMENT.
int bitmap_release(void* bitmap);

// ===========================================================================
// Local recordings and LAN search
// ===========================================================================
//
// Recording received frames into a ".qvv" file on this machine, playing
// such a file back, and finding devices on the local network. None of
// these calls waits for a device.

#pragma pack(push, 1)
// A recording's description. For local_record_open you fill file_name and
// the stream fields; local_playback_open reads file_name and fills the
// rest except record_type.
struct _LOCAL_RECORD_PARAM {
  char file_name[260];    // full path, at most 255 characters
  uint32_t ver;           // file version (1, 2 or 3)
  uint32_t subver;        // file sub-version
  uint64_t time_cost;     // length of the recording in milliseconds
  int video_fmt;          // video encoding of the live stream
  uint32_t video_fps;     // frames per second
  uint32_t video_width;   // pixels
  uint32_t video_height;  // pixels
  int audio_fmt;          // audio codec type, 0 without audio
  uint32_t audio_channel;
  uint32_t audio_sample;  // Hz
  char device_sn[68];
  char device_name[68];
  int record_type;  // pass 0
};

// One frame of a local playback. time: milliseconds from the start of the
// recording; data: `length` bytes, valid only during the sink call. An
// all-zero record marks the end of the recording.
struct _PLAYBACK_FRAME {
  int type;    // 0 and 1 video (1 a key frame), 2 audio, 9 text
  int length;  // bytes at data
  uint64_t time;
  uint8_t* data;
  bool display;  // set on the picture a single step stops at
};
#pragma pack(pop)
static_assert(sizeof(_LOCAL_RECORD_PARAM) == 444);
static_assert(offsetof(_LOCAL_RECORD_PARAM, time_cost) == 268);
static_assert(offsetof(_LOCAL_RECORD_PARAM, video_fmt) == 276);
static_assert(offsetof(_LOCAL_RECORD_PARAM, device_sn) == 304);
static_assert(offsetof(_LOCAL_RECORD_PARAM, record_type) == 440);
static_assert(sizeof(_PLAYBACK_FRAME) == 25);

// Local playback sink; runs on the playback's own reader thread.
typedef void (*local_playback_callback)(void* user, _PLAYBACK_FRAME* frame);

// Starts a recording: creates the file named in param->file_name and
// writes its header from the stream fields (video_fmt, video_fps,
// video_width, video_height, audio_fmt, audio_channel, audio_sample,
// device_sn, device_name, record_type). *out_record = the recording, a
// plain pointer. Null param or out_record, or a file name that is not
// terminated within 255 characters -> SDK_ERR_ARGUMENT; a file that cannot
// be created -> the writer's code with the top four bits cleared (e.g.
// 0x00b0000b).
int local_record_open(const _LOCAL_RECORD_PARAM* param, void** out_record);

// Writes one frame as a frame sink delivered it (video types 0 and 1 and
// G.711 audio 5 and 6 are kept; other types are refused with the writer's
// code). *written = the whole seconds recorded so far. Null record, frame
// or written -> SDK_ERR_ARGUMENT. May be called from a frame sink, while
// another thread closes the recording: a write in progress completes first.
int local_record_write(void* record, const _FRAME_DATA* frame, uint32_t* written);

// Finishes the file and releases the recording; the pointer must not be
// used afterwards. 0, or the writer's code with the top four bits cleared
// when the file could not be finished whole (the frames written before
// stay readable). Null -> SDK_ERR_ARGUMENT.
int local_record_close(void* record);

// Opens the recording io->file_name for playback and fills the other
// fields of *io from its header. mode: pass 2 (frames pushed to a sink by
// a reader thread). *out_playback = the playback, a holder. Null io or
// out_playback, or a file name not terminated within its field ->
// SDK_ERR_ARGUMENT; a file that is no readable recording -> the reader's
// code with the top four bits cleared. *io is left as it was on failure.
int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_playback, int mode);

// Sets the sink that receives the frames. Null playback or sink ->
// SDK_ERR_ARGUMENT; empty -> -1.
int local_playback_set_callback(void* playback, local_playback_callback sink, void* user);

// Start (the first frames follow at once), stop (back to the start,
// paused), pause and resume. Frames come paced by their time stamps; at the
// end of the recording the sink gets one all-zero frame and the playback
// pauses. Null -> SDK_ERR_ARGUMENT; empty -> -1; else 0.
int local_playback_start(void* playback);
int local_playback_stop(void* playback);
int local_playback_pause(void* playback);
int local_playback_resume(void* playback);

// Ends the playback and empties its handle. Once it returns, no sink call
// of the playback is running or will run (called from inside the sink, it
// returns at once and the sink is not called again). Null ->
// SDK_ERR_ARGUMENT; empty -> -1.
int local_playback_close(void* playback);

// One device's answer to a LAN search (texts terminated, cut to their
// field): port (the device's web port), ip (its address), video_channel,
// ip_status, update, dev_name, dev_type, sn, mac, wifi_mac, lot, ver, murl,
// upnp, channel_name, dev_key, from_ip (where the answer came from).
using _LAN_DEVICE_SEARCH_RES = _DEVICE_SEARCH_RES_INL;

// LAN search sink: code 0 for a parsed answer, 1 when parsing failed part
// way (the record then holds what was read). Runs on an SDK worker thread;
// the record is yours only during the call.
typedef void (*lan_search_callback)(void* user, _LAN_DEVICE_SEARCH_RES result, int code);

#pragma pack(push, 1)
// LAN search request.
struct lan_search_param {
  int mode;             // 1 broadcast only, 2 multicast only, 3 (any other) both
  const char* address;  // not used: pass null
  const char* mask;     // not used: pass null
  const char* gateway;  // not used: pass null
  uint32_t period;      // seconds between broadcasts; 0 means every 5 s
  lan_search_callback sink;
  void* user;  // first argument of every sink call
};
#pragma pack(pop)
static_assert(sizeof(lan_search_param) == 48);

// Starts searching the local network: finds this machine's address, mask
// and gateway, opens the search sockets and repeats the broadcast every
// period; answers reach the sink until lan_search_close. A null sink
// searches without reporting. *out_search = the search, a holder. Null
// param or out_search -> SDK_ERR_ARGUMENT; otherwise the search's own
// result, unmasked (0x40b0000d when there is no usable network).
int lan_search_open(const lan_search_param* param, void** out_search);

// Sends one search order now, on every search socket. Null ->
// SDK_ERR_ARGUMENT; empty -> -1; else the search's result (0).
int lan_search_probe(void* search);

// Stops the search and empties its handle. Once it returns, no sink call
// of the search is running or will run. Null -> SDK_ERR_ARGUMENT;
// empty -> -1; else 0.
int lan_search_close(void* search);
