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
#include "sdk/interface/account_records.h"
#include "sdk/interface/sdk_result_codes.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/protocol/frame_data.h"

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
// Platform account
// ===========================================================================
//
// A signed-in platform session is a holder (a "server" handle) from
// server_login; server_logout ends it. Every call with a session blocks
// until the platform has answered (or the blocking time-out). Calls with a
// session: null server handle, null out-pointers, null texts, a negative
// device id, page or index -> SDK_ERR_ARGUMENT; empty holder -> -1.
//
// Platform refusals come back as the SDK_ERR_* 0x7000xx codes of
// sdk_result_codes.h, chosen per call as listed below; a failure of the
// exchange itself (no connection, a time-out of the platform client) as
// the client's code with its top four bits cleared, or as the call's
// refusal code where the call names one.

// Signs in and hands out the session in *out_server. Every text of `param`
// and out_server must be set and the port non-zero (else SDK_ERR_ARGUMENT);
// keep_time is not checked. A platform that does not know the current
// sign-in is asked once more with the older one.
//   0                           signed in: *out_server is the session.
//   SDK_LOGIN_SIGNED_IN_NOTICE  (14) signed in as well: *out_server is the
//                               session, and err_text carries the platform's
//                               notice for the user (for example a password
//                               about to expire). Log out as after 0.
//   any other result            not signed in: *out_server is null and
//                               there is nothing to log out. After a refusal
//                               of the current sign-in err_text carries the
//                               platform's reason and the result is the
//                               platform's reply (a refusal code such as 7)
//                               or the exchange's code; the older sign-in's
//                               refusal is SDK_ERR_LOGIN_V1_REFUSED.
// err_text receives at most err_size - 1 bytes and a terminating NUL; it
// may be null (or err_size below 1) when you want no text. The text is
// touched only for 14 and for a refusal of the current sign-in.
int server_login(const server_login_param* param, void** out_server, char* err_text, int err_size);
// Signs out, drops the session and empties the holder: 0 whatever the
// platform answered (-1 for an empty holder).
int server_logout(void* server);
// Fetches the account's groups and devices into the session's device tree
// (take it with server_get_tree). 0, or the exchange's code (SDK_ERR_PLATFORM
// when the platform answered without success).
int server_get_group_list(void* server);
// Fetches the relay servers the account may use (call it when the user
// record's UseTransferService is non-zero). 0, or as server_get_group_list.
int server_get_transfer_service_info(void* server);
// *out = the signed-in user's record (start value null). No request is
// made: the record was fetched at sign-in. It belongs to the session and
// lives as long as it; its texts may be null.
int server_get_user_info(void* server, _USER_INFO** out);
// *out_time = the platform's clock as seconds since 1970 read as local time
// (start value 0; still 0 with result 0 when the platform sent no time).
// SDK_ERR_ARGUMENT when the platform did not answer with a time.
int server_get_server_time(void* server, long* out_time);
// Binds the device with serial number `sn` and its verification `code` to
// the account: *out_device_id = the new device's id (start value 0).
// SDK_ERR_BIND_REFUSED when the platform refuses or cannot be asked.
int server_bind_device(void* server, const char* sn, const char* code, int* out_device_id);
// Removes the device from the account. SDK_ERR_UNBIND_REFUSED when that
// fails.
int server_unbind_device(void* server, int device_id);
// Renames the device. 0, or as server_get_group_list.
int server_rename_device(void* server, int device_id, const char* name);
// Registers the phone's push token (every text of the record set; "" is
// fine). SDK_ERR_PLATFORM when the platform refuses or cannot be asked.
int server_save_token(void* server, const push_token_record* token);
// Fetches one page (0-based) of the alarm history between two times
// ("YYYY-MM-DD HH:MM:SS"); read it with server_get_alarm_history_count and
// server_get_alarm_history_item. SDK_ERR_ALARM_HISTORY when that fails.
int server_get_alarm_history(void* server, const char* start, const char* end, int page);
// *out = the number of unread alarms (start value -1).
// SDK_ERR_ALARM_UNREAD_COUNT when that fails.
int server_get_alarm_history_unread_count(void* server, int* out);
// Marks every alarm read. SDK_ERR_ALARM_MARK_READ when that fails.
int server_mark_alarm_history_all_read(void* server);
// Marks the alarms with these ids read. SDK_ERR_ALARM_MARK_READ when the
// platform cannot be asked; the platform's refusals 1 and 2 are
// SDK_ERR_ALARM_MARK_REFUSED_1 and _2, its internal error SDK_ERR_PLATFORM.
int server_mark_alarm_history_read(void* server, const char* ids);
// *out = the number of alarms the last server_get_alarm_history brought
// (start value 0). No request is made.
int server_get_alarm_history_count(void* server, int* out);
// Copies alarm `index` of the last page into *out_item, an
// alarm_history_item you provide. SDK_ERR_ARGUMENT for an index at or past
// the count. No request is made.
int server_get_alarm_history_item(void* server, int index, void* out_item);
// Sends a SOAP body you built under the operation name `command` and
// hands the reply back: *out_reply (start value null) is a buffer you
// release with sdk_free, *out_len (start value 0) its length. The reply's
// XML document begins at its third byte, so parse from out_reply + 2 for
// out_len - 2 bytes. SDK_ERR_PLATFORM when there is no reply.
int server_common_command(void* server, const char* command, const char* body, char** out_reply,
                          int* out_len);
// *out_tree = a new tree handle on the session's device tree (start value
// null). The tree is the one the last server_get_group_list built; before
// that it holds only the root. Release it with tree_release.
int server_get_tree(void* server, void** out_tree);

// Calls without a session: each is made to the platform at host:port on a
// connection of its own. Null host or texts, a null out-pointer or port 0
// -> SDK_ERR_ARGUMENT; SDK_ERR_CREATE when the platform client cannot be
// made; SDK_ERR_PLATFORM_INTERNAL for the platform's internal error,
// SDK_ERR_PLATFORM for any reply not listed.

// *out_exists (start value false) = whether the user name is taken.
int server_user_exist(const char* host, unsigned short port, const char* name, bool* out_exists);
// Registers an account with an e-mail address. SDK_ERR_USER_TAKEN,
// SDK_ERR_EMAIL_MALFORMED.
int server_register_user_with_email(const char* host, unsigned short port, const char* name,
                                    const char* pass, const char* email);
// Sends a verification code to the mobile number. SDK_ERR_SMS_UNAVAILABLE,
// SDK_ERR_USER_MOBILE_MISMATCH, SDK_ERR_MOBILE_MALFORMED, SDK_ERR_USER_TAKEN.
int server_request_mobile_captcha(const char* host, unsigned short port, const char* name,
                                  const char* mobile);
// Sends a new password to the account's e-mail address.
// SDK_ERR_USER_UNKNOWN, SDK_ERR_USER_EMAIL_MISMATCH, SDK_ERR_EMAIL_UNVERIFIED,
// SDK_ERR_MAIL_UNAVAILABLE, SDK_ERR_ACCOUNT_REFUSED_23, _24.
int server_reset_password_by_email(const char* host, unsigned short port, const char* name,
                                   const char* email);
// Sets a new password, proven by the verification code sent to the mobile
// number. SDK_ERR_USER_UNKNOWN, SDK_ERR_USER_MOBILE_MISMATCH,
// SDK_ERR_MOBILE_UNVERIFIED, SDK_ERR_CAPTCHA_WRONG, SDK_ERR_ACCOUNT_REFUSED_18,
// _23, _25.
int server_reset_password_by_mobile(const char* host, unsigned short port, const char* name,
                                    const char* newpass, const char* mobile, const char* captcha);
// Registers an account by mobile number with the verification code sent to
// it. The platform's replies 1, 5 and 6 come back unchanged as results;
// otherwise SDK_ERR_CAPTCHA_WRONG, SDK_ERR_ACCOUNT_REFUSED_18, _19, _1D, _1E,
// _1F, and SDK_ERR_PLATFORM also when the platform cannot be asked.
int server_register_user_by_mobile(const char* host, unsigned short port, const char* mobile,
                                   const char* nickname, const char* pass, const char* captcha);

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
// Sorts the children of `node`, one level; with a null node, the children
// of every group and recorder of the whole tree. Groups come first, then
// online devices and channels, then offline devices, each run by name
// (Chinese names by the initials of their reading). sort_mode: pass 0
// (SORT_MODE_DEFAULT).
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
// Device sessions
// ===========================================================================
//
// A session is one logged-in connection to a device; every live media and
// control call takes its handle. Log in by address (a device found on your
// network) or through a device node of the account's tree (the SDK then
// reaches the device directly, by NAT traversal or through the relay
// server, whichever works first). Both logins block until the device has
// accepted the login, refused it, or the login deadline (60 s by default)
// has passed, which answers SDK_LOGIN_DEADLINE (2).
//
// Close every stream opened on a session before you log out of it.

// The login deadline passed before the device accepted the login.
constexpr int SDK_LOGIN_DEADLINE = 2;

// Connection types reported by pu_get_connect_type.
constexpr int PU_CONNECT_NONE = 0;    // not logged in (yet)
constexpr int PU_CONNECT_DIRECT = 1;  // straight to the device
constexpr int PU_CONNECT_NAT = 2;     // through NAT traversal
constexpr int PU_CONNECT_RELAY = 3;   // through the relay server

// What one channel of a device offers. One zero-filled block per channel,
// yours after pu_get_device_info: release each with sdk_free.
#pragma pack(push, 1)
struct _CHANNEL_CAPACITY {
  char channel_name[260];
  char video_name[260];
  bool video;         // live video
  bool audio;         // live audio (listening)
  bool talk;          // talk-back to the device's speaker
  bool ptz;           // pan, tilt and zoom
  int audio_type;     // codec type to give the audio decoder
  int audio_sample;   // Hz
  int audio_channel;  // audio channel count
};

// A device's description. channel[i] describes channel i (from 0) for i
// below total_channel (at most 64); slots from total_channel on are left as
// they were.
struct _DEVICE_INFO {
  char dev_name[260];
  char dev_type[64];
  char sn[14];
  int total_channel;
  int alarm_in_count;
  int alarm_out_count;
  int sensor_count;
  _CHANNEL_CAPACITY* channel[64];
};
#pragma pack(pop)
static_assert(sizeof(_CHANNEL_CAPACITY) == 536);
static_assert(offsetof(_CHANNEL_CAPACITY, audio_type) == 524);
static_assert(sizeof(_DEVICE_INFO) == 354 + 64 * 8);
static_assert(offsetof(_DEVICE_INFO, total_channel) == 338);
static_assert(offsetof(_DEVICE_INFO, channel) == 354);

// Logs in to the device at ip:port (a host name or address of at most 99
// characters) with serial number sn (at most 13 characters). With a user,
// user (at most 255) and password (at most 49) are the credentials; with a
// null user the password is the device's access key (at most 32). auth_type:
// pass 0. Devices found on your network take user "guest" and password "".
// *out_session = the session. Null out_session or ip, null sn, an over-long
// text, or user and password both null -> SDK_ERR_ARGUMENT; the device's
// refusal or a network failure -> its code; SDK_LOGIN_DEADLINE when the
// device did not accept in time.
int pu_login(const char* ip, uint16_t port, const char* sn, const char* user, const char* password,
             int auth_type, void** out_session);

// Logs in to the device of a tree node (types 1 and 2). connect_param:
// {auth type, connect type, path mask}; pass {0, 4, 7}. The path mask
// allows: 1 direct, 2 NAT traversal, 4 relay; 0 means all three. The node's
// address text must read "scheme://host:port" (port 0 to 65535); an empty
// host or port 0 leaves only the traversal and relay paths. The node's
// access key, when it has one, is the login; else the guest login.
// Null node, connect_param or out_session, a node that is no device, or an
// address text of another form -> SDK_ERR_ARGUMENT; else as pu_login.
// Hold the tree handle the node came from during the call.
int pu_login_by_node(void* node, const int connect_param[3], void** out_session);

// Ends the session and empties the handle; does not wait for the device.
// `reserved` is not used.
int pu_logout(void* session, int reserved);

// Asks the device for its description (blocks) and fills *out: names, type,
// serial number, counts and one new channel block per channel. The record
// is left as it was on failure.
int pu_get_device_info(void* session, _DEVICE_INFO* out);

// *out = how the session reached its device (PU_CONNECT_*). Does not block.
int pu_get_connect_type(void* session, int* out);

// ===========================================================================
// Live media and control
// ===========================================================================
//
// Streams opened on a session: live video of a channel, live audio
// (listening) and talk-back (your microphone to the device's speaker), plus
// pan-tilt-zoom moves and arming. Each stream handle is a holder; close it
// before you log out of its session. Frames reach your frame_callback on
// an SDK worker thread; once a close call has returned, no frame callback
// of that stream is running or will run (a close made inside the stream's
// own callback returns at once, and no further call follows).
//
// Unless a call says otherwise: null session or stream handle ->
// SDK_ERR_ARGUMENT; empty holder -> -1; a device's refusal or a link
// failure -> its code with the top four bits cleared.

#pragma pack(push, 1)
// Live video request.
struct pu_open_video_param {
  int channel;      // from 0
  int stream_type;  // the channel's stream: 0 main, 1 sub
  int video_type;   // pass 1
  frame_callback sink;
  uint64_t reserved;  // must be 0: any other value opens a stream without frames
  void* user;         // first argument of every sink call
};

// The device's answer to a live video start.
struct _OPEN_VIDEO_RES {
  uint32_t channel;
  int encoding;
  int image_width;
  int image_height;
  int fps;
  uint64_t reserved;  // not written
};

// Live audio request.
struct pu_open_audio_param {
  int channel;
  frame_callback sink;
  void* user;
};

// The device's answer to a live audio open.
struct _OPEN_AUDIO_RES {
  uint32_t channel;
  int type;           // audio codec type for the audio decoder
  int sample;         // Hz
  int audio_channel;  // channel count
};

// Talk-back request: channel 0, audio type 2, and the sample rate and
// channel count of channel 0 from pu_get_device_info.
struct pu_open_talk_param {
  int channel;
  int audio_type;
  int sample_rate;
  int audio_channel;
};
#pragma pack(pop)
static_assert(sizeof(pu_open_video_param) == 36);
static_assert(offsetof(pu_open_video_param, reserved) == 20);
static_assert(sizeof(_OPEN_VIDEO_RES) == 28);
static_assert(sizeof(pu_open_audio_param) == 20);
static_assert(sizeof(_OPEN_AUDIO_RES) == 16);
static_assert(sizeof(pu_open_talk_param) == 16);

// Opens live video of a channel; frames flow once pu_start_video has
// succeeded. Does not wait for the device. *out_video = the stream. Null
// param or out_video -> SDK_ERR_ARGUMENT.
int pu_open_video(void* session, const pu_open_video_param* param, void** out_video);
// Starts the stream and waits for the device's answer, copied to *out
// (needed). A session that was logged out or lost answers its code.
int pu_start_video(void* video, _OPEN_VIDEO_RES* out);
// Asks the device for the stream again (for instance for a fresh key frame
// before a recording starts) and waits for its answer.
int pu_request_video(void* video);
// Stops the frames and waits for the device's answer.
int pu_stop_video(void* video);
// Closes the stream and empties the handle.
int pu_close_video(void* video);

// Opens live audio of a channel and waits for the device's answer, copied
// to *out (needed); frames flow until pu_stop_audio. Null param, out or
// out_audio -> SDK_ERR_ARGUMENT.
int pu_open_audio(void* session, const pu_open_audio_param* param, _OPEN_AUDIO_RES* out,
                  void** out_audio);
// Lets frames flow again after pu_stop_audio; does not wait.
int pu_start_audio(void* audio);
// Stops the frames and waits for the device's answer.
int pu_stop_audio(void* audio);
// Closes the stream and empties the handle. `reserved` is not used.
int pu_close_audio(void* audio, int reserved);

// Opens talk-back and waits for the device to accept. *out_talk = the talk.
// Null param or out_talk -> SDK_ERR_ARGUMENT. The talk calls below answer
// a null talk handle with SDK_ERR_CREATE.
int pu_open_talk(void* session, const pu_open_talk_param* param, void** out_talk);
// Talk-back runs from the open: only checks the handle.
int pu_start_talk(void* talk);
// Sends one encoded audio frame: frame->data points at frame->len payload
// bytes (no header in front), frame->info describes them. Does not wait;
// a talk that has ended sends nothing. Null talk or frame, null data or
// len 0 -> SDK_ERR_ARGUMENT.
int pu_send_talk_data(void* talk, const _FRAME_DATA* frame);
// Ends talk-back and waits for the device's answer; a talk that is not
// running answers 0x00900104.
int pu_stop_talk(void* talk);
// Closes the talk and empties the handle.
int pu_close_talk(void* talk);

// Sends one pan-tilt-zoom order (ptz_cmd: 1 up, 2 left, 3 down, 4 right,
// 6 stop, 9 zoom in, 10 zoom out, 18 stop zooming; speed as the device
// takes it) and returns without waiting: a device that refuses the order
// still answers 0 here.
int pu_ptz_control(void* session, int channel, int ptz_cmd, int speed);
// Asks the device whether its alarm inputs are armed (blocks); *armed is
// false on failure. Null armed -> SDK_ERR_ARGUMENT.
int pu_get_area_info(void* session, bool* armed);
// Arms (pu_set_alarm) or disarms (pu_reset_alarm) an alarm area and waits
// for the device's answer. Pass area 0 and a null expand text.
int pu_set_alarm(void* session, int area_id, const char* expand);
int pu_reset_alarm(void* session, int area_id, const char* expand);
