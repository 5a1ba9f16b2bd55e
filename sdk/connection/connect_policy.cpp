/*
 * Tracks, for one connection, how many paths started, how many results arrived and each path's
 * state. decide is the only place these are read together: it uses all_in and the three states to
 * choose whether an outcome is passed on and whether waiting ends.
 */
#include "sdk/connection/connect_policy.h"

#include "sdk/connection/connect_path.h"
#include "sdk/protocol/connect_info.h"

void connect_policy_t::set_path_count(int n) {
  // Example: set_path_count(0) followed by set_path_count(3) stores 3; a later set_path_count(2)
  // changes nothing.
  if (path_count_ == 0) path_count_ = n;
}

void connect_policy_t::set_result(int type, bool ok) {
  int v = ok ? k_succeeded : k_failed;
  switch (type) {
    case CONNECT_PATH_TYPE_DIRECT: direct_ = v; break;
    case CONNECT_PATH_TYPE_NAT: nat_ = v; break;
    case CONNECT_PATH_TYPE_RELAY: relay_ = v; break;
    default: break;
  }
}

int connect_policy_t::state(int type) const {
  switch (type) {
    case CONNECT_PATH_TYPE_DIRECT: return direct_;
    case CONNECT_PATH_TYPE_NAT: return nat_;
    case CONNECT_PATH_TYPE_RELAY: return relay_;
    default: return k_pending;
  }
}

namespace {
bool is_device_path(int type) {
  return type == CONNECT_PATH_TYPE_DIRECT || type == CONNECT_PATH_TYPE_NAT;
}
}  // namespace

bool default_connect_policy_t::decide(int error, int type, int* keep_waiting) {
  bool ok = error == 0;
  bool device_succeeded = direct_ == k_succeeded || nat_ == k_succeeded;
  // On the last result: a device path is always reported, and the relay only when no device path
  // has succeeded.
  if (all_in()) {
    *keep_waiting = 0;
    if (is_device_path(type)) return true;
    return type == CONNECT_PATH_TYPE_RELAY && !device_succeeded;
  }
  if (is_device_path(type)) {
    int other = type == CONNECT_PATH_TYPE_DIRECT ? nat_ : direct_;
    // Take the first device success; hold a failure back while anything
    // that could still succeed is open.
    bool take = ok ? other != k_succeeded : other == k_failed && relay_ != k_pending;
    if (take) *keep_waiting = 0;
    return take;
  }
  // A relay success is passed on only while no device path has succeeded.
  if (type == CONNECT_PATH_TYPE_RELAY && ok && !device_succeeded) {
    // A device path may still do better unless both have failed.
    if (direct_ == k_failed && nat_ == k_failed) *keep_waiting = 0;
    return true;
  }
  return false;
}

bool relay_first_connect_policy_t::decide(int error, int type, int* keep_waiting) {
  bool ok = error == 0;
  if (all_in()) {
    *keep_waiting = 0;
    // On the last result, a device outcome is reported only when the relay did not succeed.
    if (is_device_path(type)) return relay_ != k_succeeded;
    return type == CONNECT_PATH_TYPE_RELAY;
  }
  if (type == CONNECT_PATH_TYPE_RELAY) {
    if (ok) *keep_waiting = 0;
    return ok;
  }
  if (!is_device_path(type) || !ok) return false;
  int other = type == CONNECT_PATH_TYPE_DIRECT ? nat_ : direct_;
  // A device success is dropped once the other device path or the relay has already succeeded.
  if (other == k_succeeded || relay_ == k_succeeded) return false;
  // Passed on while no better path has succeeded; the wait ends only once
  // the relay has failed.
  if (relay_ == k_failed) *keep_waiting = 0;
  return true;
}

connect_policy_t* create_connect_policy(int connect_type) {
  if (connect_type == CONNECT_TYPE_RELAY_FIRST) return relay_first_connect_policy_t::create();
  return default_connect_policy_t::create();
}
