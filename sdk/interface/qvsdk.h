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
