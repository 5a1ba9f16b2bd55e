// Tree handles and the locks that guard reading a tree.
//
// A handle the session hands out holds one state of the session's tree:
// every handle taken between two changes of the session's tree holds the
// same state, which no refresh touches and which goes with its last
// holder. Its lists come in the order the platform's lists filled them. A
// sort through a handle reorders the state it holds only when no other
// handle reads it; otherwise the handle moves to a sorted copy of its own,
// and keeps the state it read before until it is released (its nodes stay
// readable, and a sort given one of them sorts its copy in the handle's
// new state). Every tree call takes its state's lock. A node call gets
// nothing but a node pointer, and a node does not know its manager, so
// node calls take the locks of every state held by a tree handle at the
// time (there is one, or a few while the host swaps an old state for a
// new one).
#pragma once
#include <map>
#include <vector>

#include "sdk/device/device_manager.h"
#include "sdk/protocol/proxy_obj.h"

// A new holder owning the caller's reference to the manager; an empty
// holder when the reference is empty. A held tree's lock guards the node
// calls until tree_release lets the holder go. handed_out: the session
// counted this handle (device_tree_hand_out); its release lets go of it.
proxy_obj_t* tree_holder_new(device_manager_r manager, bool handed_out = false);

// Holds the locks of every tree held by a tree handle, taken in address
// order so that two node calls never wait on each other crosswise.
class held_trees_lock_t {
 public:
  held_trees_lock_t();
  ~held_trees_lock_t();
  held_trees_lock_t(const held_trees_lock_t&) = delete;
  held_trees_lock_t& operator=(const held_trees_lock_t&) = delete;

 private:
  std::vector<retained<device_manager_r>> trees_;
};

// Whether the handle holds `manager` now.
bool tree_holder_holds(void* tree, device_manager_r manager);

// Moves the handle from `from`, which it holds, to `own`, a copy of it
// whose reference the handle takes over; the handle keeps `from` until it
// is released, with the copy of each of its nodes (`counterparts`). False,
// and nothing taken over, when the handle no longer holds `from`.
bool tree_holder_move_to_copy(void* tree, device_manager_r from, device_manager_r own,
                              std::map<const device_t*, device_t*> counterparts);

// The copy in the handle's state of a node of the state the handle held
// before it moved to its own copy; null for any other node.
device_t* tree_holder_counterpart(void* tree, const device_t* node);

// Empties the holder and lets go of every state it held; false for an
// empty holder.
bool tree_holder_release(void* tree);
