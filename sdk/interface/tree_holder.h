// Tree handles and the locks that guard reading a tree.
//
// A handle the session hands out holds one state of the session's tree:
// every handle taken between two changes of the session's tree holds the
// same state, which no refresh touches and which goes with its last
// holder. It is handed out with every list sorted, so a sort through any
// of its handles changes no list another holder reads. Every tree
// call takes its state's lock. A node call gets nothing but a node pointer,
// and a node does not know its manager, so node calls take the locks of
// every state held by a tree handle at the time (there is one, or a few
// while the host swaps an old state for a new one).
#pragma once
#include <vector>

#include "sdk/device/device_manager.h"
#include "sdk/protocol/proxy_obj.h"

// A new holder owning the caller's reference to the manager; an empty
// holder when the reference is empty. A held tree's lock guards the node
// calls until tree_release lets the holder go.
proxy_obj_t* tree_holder_new(device_manager_r manager);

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

// Takes the holder's manager out (emptying the holder) and stops guarding
// node calls with its lock; an empty reference for an empty holder.
device_manager_r tree_holder_take(void* tree);
