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
//     SDK_ERR_TIMEOUT  (0x1000007)  a blocking device call got no answer in
//                                   time;
//   or the failing SDK component's code with its top four bits cleared
//   (never negative; 0x40900105 arrives as 0x00900105).
//   Arguments are checked first (SDK_ERR_ARGUMENT), then out-parameters are
//   cleared to their stated start values, then the handle's holder is
//   checked (SDK_ERR_EMPTY_HANDLE). On failure, handle out-parameters stay
//   null and records you passed are left as they were.
//
// Handles
//   Holders: platform sessions, trees, device sessions, live video, live
//   audio, talk, record queries, remote playbacks, video decoders, local
//   playbacks and LAN searches are handed out as holders: opaque void*
//   values you keep and pass back unchanged. A holder owns one reference to
//   the SDK object inside. The family's close, logout or release call
//   empties it; every later call with the same handle answers -1.
//   Every call holds a reference of its own to the object for the whole
//   call, so a close, logout or release may run on another thread at the
//   same time as other calls on the same handle: each such call answers
//   -1 when the close came first, or else as the object answers, which
//   after its close is the object's own failure (a stream's controls
//   answer 0x00900104; a device session's requests 0x00900182). The object
//   itself goes when the close and the last call holding it are done.
//   A device session's logout ends the streams, queries and playbacks
//   opened on it, but leaves their holders full: their calls answer the
//   failures above until you close them.
//   Holders are never freed (neither by you nor by the SDK), so a stale
//   handle is always safe to pass: each holder handed out costs 8 bytes
//   for the rest of the process and nothing more (a tree handle taken
//   every 30 s is about 23 KiB a day).
//   Plain pointers: tree nodes, local recordings, audio codecs, pictures
//   and bitmaps are handed out as plain object pointers. Tree nodes are
//   pointers into the tree of the tree handle they came from, and you never
//   free them; they, their records and their texts last, unchanged, until
//   you release that handle (see Device tree). Each of the others is yours
//   until you release it; its release must not run at the same time as
//   another call with the same pointer (except a recording's writes, as
//   local_record_write says).
//
// Threads
//   Functions may be called from any thread. Calls that talk to a device or
//   the platform block the calling thread until the SDK has finished the
//   operation, so call them off your user-interface thread. A blocking
//   device call gives up after a generous time-out (120 s) and answers
//   SDK_ERR_TIMEOUT; whatever the SDK completes later is released by the
//   SDK. Platform calls have no time-out of their own: they wait for the
//   platform client's answer, whose deadlines end every request (see
//   Platform account).
//   Frame sinks and other callbacks you register run on the SDK's worker
//   threads (or a local playback reader's own thread), never on yours; keep
//   them short and do not make blocking calls inside them.
//
// Texts
//   Texts are NUL-terminated UTF-8. Texts and records returned by node
//   calls belong to the tree handle the node came from: they stay readable
//   and unchanged until you release that handle; copy what you keep longer.
//   Buffers the SDK hands over to you are released with sdk_free.
//
// Records
//   Every record that crosses the interface is byte-packed (no padding;
//   pointers 8 bytes, int and u32 4 bytes, 64-bit fields 8 bytes).
//
// Log lines
//   The SDK writes its diagnostic lines to stderr, never to stdout, so a
//   host's own output stays its own. Secrets (salts, passwords, keys) are
//   never written.
// ---------------------------------------------------------------------------
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/device/tree_sort.h"
#include "sdk/interface/account_records.h"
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
// Platform account
// ===========================================================================
//
// A signed-in platform session is a holder (a "server" handle) from
// server_login; server_logout ends it. Every call with a session blocks
// until the platform client has answered. Calls with a session: null server
// handle, null out-pointers, null texts, a negative device id, page or index
// -> SDK_ERR_ARGUMENT; empty holder -> -1.
//
// How long a call takes: the platform client sends one request at a time
// per session, and each request ends by its own deadlines: connecting 10 s,
// each of the two sends (head, body) 10 s, the whole reply 120 s. One
// request thus takes at most 150 s with the default deadlines, and a call
// that needs two requests (sign-in) twice that. Calls on one session wait
// behind each other: a call made while another is in progress starts when
// the earlier ones have ended, or until server_logout ends them (a
// push-token registration never waits: it goes out at once). A call
// always ends with its own result. A request that went out and got no
// whole answer (the platform stayed silent past the deadline, the
// connection ended first, or a gateway in between answered "504 Gateway
// Time-out") gives SDK_ERR_NO_ANSWER (0x00800013): the platform may have
// done what was asked, so a call that changes something never reports that
// as its refusal code below. A gateway's "502 Bad Gateway" (the platform
// behind it lost the connection, perhaps after taking the request) gives
// SDK_ERR_NO_ANSWER for server_bind_device, server_unbind_device,
// server_common_command and the two calls that mark alarms read; every
// other call takes it for an error page. A call that server_logout cuts (see there)
// gives 0x0080000F, so that it may go once more on the next session;
// only server_bind_device, server_unbind_device and server_common_command
// give SDK_ERR_NO_ANSWER instead once their request had gone out whole.
// Nothing of a call is sent after it has returned.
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
// platform answered (-1 for an empty holder). The sign-out does not wait
// behind the session's other calls: those still waiting for their turn or
// for their reply end at once with 0x0080000F (a bind, unbind or common
// command whose request had gone out whole: SDK_ERR_NO_ANSWER, as the
// platform may have applied it), and the sign-out itself
// ends within its own deadline (5 s by default), so this call returns
// within that. Nothing is sent on the session after the sign-out: a call
// on another thread that took the session just before the holder was
// emptied also ends at once with 0x0080000F.
int server_logout(void* server);
// The sign-out's deadline in milliseconds (a push-token registration has the
// same): what a caller may bound its own wait by before it signs out.
int server_logout_timeout_ms();
// Fetches the account's groups and devices into the session's device tree
// (take it with server_get_tree; handles taken before keep showing the tree
// as it was). 0, or the exchange's code (SDK_ERR_PLATFORM when the platform
// answered without success).
// Accounts of up to 100,000 devices are supported: the device list's reply
// has a cap of its own (256 MiB by default, about 2.5 KiB per device at that
// size), while every other reply stays within 8 MiB. A longer reply fails
// the call with the exchange's code 0x00800001.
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
// SDK_ERR_BIND_REFUSED when the platform refuses or cannot be asked;
// SDK_ERR_NO_ANSWER when the request went out and its answer never came,
// a gateway's 504 or 502 page and a cut by server_logout after it went
// out included (the platform may have bound the device); 0x0080000F when
// server_logout cut it before it went out.
int server_bind_device(void* server, const char* sn, const char* code, int* out_device_id);
// Removes the device from the account. SDK_ERR_UNBIND_REFUSED when that
// fails; SDK_ERR_NO_ANSWER and 0x0080000F as for server_bind_device.
int server_unbind_device(void* server, int device_id);
// Renames the device. 0, or as server_get_group_list.
int server_rename_device(void* server, int device_id, const char* name);
// Registers the phone's push token (every text of the record set; "" is
// fine). It goes out at once, never behind another call of the session,
// and ends within the sign-out's deadline (see server_logout_timeout_ms),
// counted from the call. SDK_ERR_PLATFORM when the token service refuses;
// SDK_ERR_NO_ANSWER when the registration went out and no answer came;
// the exchange's code (e.g. 0x00800001, 0x0080001D, 0x0080000F) when it
// was never sent.
int server_save_token(void* server, const push_token_record* token);
// Fetches one page of the alarm history between two times
// ("YYYY-MM-DD HH:MM:SS"); read it with server_get_alarm_history_count and
// server_get_alarm_history_item. SDK_ERR_ALARM_HISTORY when that fails.
// `page` goes to the platform unchanged as its page index; the platform
// numbers its pages from 1 (the simulated one does too), so ask for page 1
// first.
int server_get_alarm_history(void* server, const char* start, const char* end, int page);
// *out = the number of unread alarms (start value -1).
// SDK_ERR_ALARM_UNREAD_COUNT when that fails.
int server_get_alarm_history_unread_count(void* server, int* out);
// Marks every alarm read. SDK_ERR_ALARM_MARK_READ when that fails;
// SDK_ERR_NO_ANSWER when the request went out and its answer never came
// (also for a gateway's 504 or 502 page, and when the sign-out cut it
// after it went out); 0x0080000F when the sign-out cut it before it went
// out.
int server_mark_alarm_history_all_read(void* server);
// Marks the alarms with these ids read. SDK_ERR_ALARM_MARK_READ when the
// platform cannot be asked; the platform's refusals 1 and 2 are
// SDK_ERR_ALARM_MARK_REFUSED_1 and _2, its internal error SDK_ERR_PLATFORM;
// SDK_ERR_NO_ANSWER and 0x0080000F as server_mark_alarm_history_all_read.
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
// out_len - 2 bytes. Any command may change something, so one that went
// out and got no answer (a gateway's 504 or 502 page and a cut by
// server_logout after it went out included) gives SDK_ERR_NO_ANSWER;
// 0x0080000F when server_logout cut it before it went out; otherwise the
// exchange's code (0x00800001 no connection, 0x0080001D a deadline before
// it went out, 0x00800003 an error page), or SDK_ERR_PLATFORM for a reply
// without text.
int server_common_command(void* server, const char* command, const char* body, char** out_reply,
                          int* out_len);
// *out_tree = a new tree handle showing the session's device tree as it
// stands now (start value null): the tree the last server_get_group_list
// built, with the relay servers server_get_transfer_service_info assigned;
// before any group list it holds only the root. The handle holds the state
// the session's tree is in: every handle taken before the session's tree
// changes again holds the same state, without a copy (see Device tree).
// Release it with tree_release.
int server_get_tree(void* server, void** out_tree);

// Calls without a session: each is made to the platform at host:port on a
// connection of its own. Null host or texts, a null out-pointer or port 0
// -> SDK_ERR_ARGUMENT; SDK_ERR_CREATE when the platform client cannot be
// made; SDK_ERR_PLATFORM_INTERNAL for the platform's internal error,
// SDK_ERR_PLATFORM for any reply not listed; SDK_ERR_NO_ANSWER when the
// request went out and its answer never came (it may have been applied).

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
// _1F, and SDK_ERR_PLATFORM also when the platform cannot be asked
// (SDK_ERR_NO_ANSWER when it was asked and never answered).
int server_register_user_by_mobile(const char* host, unsigned short port, const char* mobile,
                                   const char* nickname, const char* pass, const char* captcha);

// ===========================================================================
// Device tree
// ===========================================================================
//
// The account's groups, devices and channels as a tree. A tree handle is a
// holder of one state of the session's tree. The handles server_get_tree
// gives between two changes of the session's tree (a refresh, or a relay
// assignment) all hold the same state, which goes with the last of them.
// Nodes are plain pointers into it. Every node, record and text you get
// from the handle or its nodes stays allocated and unchanged until you
// release the handle with tree_release, whatever the session does
// meanwhile: a refresh (server_get_group_list, also on another thread)
// builds the session's next state, never changing one a handle holds. To
// see a refresh, take a new handle and walk it; release the old one once
// nothing taken from it is in use.
// A state's lists come in the order the platform's lists filled them, until
// a sort. Only tree_sort changes a state, and only the order of its child
// lists, and only when no other handle reads that state: otherwise the
// handle sorting moves to a sorted copy of its own (take its root again to
// walk it; the nodes it read before stay readable, unchanged, until it is
// released, and a sort given one of them sorts its copy). So no sort
// through one handle moves a list another handle reads, and a list never
// grows or shrinks. A gap in
// a recorder's channel numbers shows no node at all. None of these calls
// touches the network; each reads under the lock of the handle's state,
// which every handle of that state shares, so handles of one state may be
// used from several threads.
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
// Drops the holder's tree and empties the holder; nodes, records and texts
// taken from it must not be used afterwards.
int tree_release(void* tree);
// Sorts the children of `node`, one level; with a null node, the children
// of every group and recorder of the whole tree. Groups come first, then
// online devices and channels, then offline devices, each run by name
// (Chinese names by the initials of their reading). sort_mode: pass 0
// (SORT_MODE_DEFAULT).
// 0, or SDK_ERR_SORT (1) when the tree reports a failure or no memory is
// left for the copy the sort needs; SDK_ERR_ARGUMENT for a node that is not
// in the handle's state nor in the one it read before its own copy (a node
// of another handle's state is left alone).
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
// Close every stream, query and playback opened on a session too, before
// or after its logout: a logout ends them but leaves their handles to you.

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
// whether or not its session is still logged in. Frames reach your
// frame_callback on an SDK worker thread; once a close call has returned,
// no frame callback of that stream is running or will run (a close made
// inside the stream's own callback returns at once, and no further call
// follows).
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

// ===========================================================================
// Record query and remote playback
// ===========================================================================
//
// On a session: search the recordings a device keeps for one channel and
// time span and take them one by one, and play one of them: the device
// streams its frames to your playback_frame_callback and accepts pause,
// resume and stop. Both handles are holders; close them whether or not
// their session is still logged in.
//
// Unless a call says otherwise: null handle or record -> SDK_ERR_ARGUMENT;
// empty holder -> -1; a device's refusal or a link failure -> its code with
// the top four bits cleared.

#pragma pack(push, 1)
// Record search. Texts are cut to their field and terminated.
struct pu_record_query_param {
  int channel;
  int record_type;       // the kind of recording to find
  int search_mode;       // pass 1
  char start_time[25];   // start of the span, e.g. "2024-05-01 00:00:00"
  char end_time[25];     // end of the span
  char search_time[10];  // pass ""
};

// One recording found.
struct pu_record_item {
  char start_time[25];
  char end_time[25];
  char file_name[260];  // pass it to pu_open_playback
  int record_type;
};

// Playback request. Texts are cut to their field and terminated.
struct pu_open_playback_param {
  int channel;
  int play_mode;        // pass 1
  char file_name[260];  // of a pu_record_item
  int64_t play_time;    // where to start in the recording
  int64_t start_time;   // pass 0
  int64_t end_time;     // pass 0
  char key[512];        // pass ""
  int frame_type;       // pass 0
  playback_frame_callback sink;
  uint64_t reserved;  // not read
  void* user;         // first argument of every sink call
};

// The device's answer to a playback request.
struct _PLAYBACK_RES {
  uint32_t video_format;
  uint32_t fps;
  uint32_t width;
  uint32_t height;
  int audio_format;  // give it to audio_codec_create
  uint32_t audio_channels;
  uint32_t audio_sample;     // Hz
  uint64_t continuous_time;  // the recording's length in seconds
};
#pragma pack(pop)
static_assert(sizeof(pu_record_query_param) == 72);
static_assert(sizeof(pu_record_item) == 314);
static_assert(sizeof(pu_open_playback_param) == 832);
static_assert(offsetof(pu_open_playback_param, sink) == 808);
static_assert(sizeof(_PLAYBACK_RES) == 36);

// Asks the device for its recordings (blocks) and *out_query = a handle
// that hands them out. Null session, param or out_query ->
// SDK_ERR_ARGUMENT.
int pu_open_record_query(void* session, const pu_record_query_param* param, void** out_query);

// *item = the next recording, in the device's order. SDK_ERR_NO_MORE after
// the last one (and at once when none was found).
int pu_get_record_item(void* query, pu_record_item* item);

// Frees the list and empties the handle. `reserved` is not used.
int pu_close_record_query(void* query, int reserved);

// Opens a recording on the device (blocks until the device answers) and
// fills *out; frames then reach param->sink on an SDK worker thread: end 0
// with each frame, end 1 with an all-zero frame at the end of the
// recording, code 0. *out_playback = the playback. Null session, param,
// out or out_playback -> SDK_ERR_ARGUMENT. *out is zeroed first.
int pu_open_playback(void* session, const pu_open_playback_param* param, _PLAYBACK_RES* out,
                     void** out_playback);

// Nothing to do once opened (frames already flow); checks the handle.
int pu_start_playback(void* playback);

// Asks the device to stop and returns at once with 0 (the device's answer
// is not awaited); close the handle afterwards. 0x00900104 when the
// playback is no longer open.
int pu_stop_playback(void* playback);

// Pause and resume: wait for the device's answer. 0x00900104 when the
// playback is no longer open.
int pu_pause_playback(void* playback);
int pu_resume_playback(void* playback);

// Closes the playback and empties its handle. Once it returns, no sink call
// of the playback is running or will run (called from inside the sink, it
// returns at once and the sink is not called again).
int pu_close_playback(void* playback);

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
// time (a decoder's destroy may still come from another thread while a
// decode runs: the decode finishes first, with its picture).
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
// G.711 audio 5 and 6 are kept; other types, and a frame stamped up to
// 5 s before the recording's start, where it would lie before it, are
// refused with the writer's code). *written = the whole seconds recorded
// so far.
// The recording's time line follows the frames as they arrive: a gap
// between stamps is kept when no frames came for that long (the phone's
// steady clock tells a stalled link from a camera clock that stepped); a
// frame of a clock that jumped comes right after the frame before it.
// Frames handed faster than real time (a stored stream) keep every step
// of up to 5 s; a longer step there is taken for a jump, and the
// recording plays without that gap.
// Null record, frame or written -> SDK_ERR_ARGUMENT. May be called from a frame sink, while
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

// LAN search sink: code 0 for a parsed answer; 1 when the datagram was no
// readable answer (not XML, or too long: the record is empty but for
// from_ip) or parsing failed part way (the record then holds what was read). Runs on an SDK worker
// thread; the record is yours only during the call.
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
