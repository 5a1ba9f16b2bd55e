// The user's road through the SDK interface: sign in, log in to a device of
// the tree, watch its live video for a while, decode it and keep one
// picture.
#pragma once
#include <cstdint>
#include <string>

#include "sim/media/h264_source.h"
#include "sim/platform/sim_service.h"

struct live_road_options {
  std::string output_dir = ".";  // where the snapshot goes
  int live_ms = 3000;            // how long the live video is watched
};

// True when every step worked; prints what a user would see.
bool live_road(const live_road_options& options);

// Teaches the simulated platform its operations with the fixtures'
// accounts and records, and starts it.
bool start_simulated_platform(qvsim::sim_service_t& service);
// Signs in to the platform at 127.0.0.1:port as the app does and prints
// the outcome; the session, or null when there is none to log out.
void* platform_sign_in(uint16_t port, const char* user, const char* password);
// Fetches the account's device list into the session's tree (the relay
// list too when the user has relay service) and prints the tree; the tree
// handle, or null.
void* fetch_device_tree(void* server);

// The connection type as the device pages name it.
const char* connection_type_name(int ct);

// The snapshot's file name in the output folder.
constexpr const char* k_live_snapshot_name = "live_snapshot.bmp";

// The simulated camera's picture: a libx264 stream of the test pattern.
inline qvsim::h264_stream_spec live_road_camera_spec() {
  qvsim::h264_stream_spec spec;
  spec.width = 176;
  spec.height = 144;
  spec.fps = 25;
  spec.frames = 50;
  spec.gop = 10;
  return spec;
}
