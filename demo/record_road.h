// The road's recording step: a few seconds of the camera's live video kept
// in a ".qvv" file through the interface, then played back locally.
#pragma once
#include <string>

// The recording's file name in the output folder.
constexpr const char* k_live_recording_name = "live_recording.qvv";

// Records record_ms of channel 0's live video of the logged-in session,
// plays the file back and prints the frames and length of both; true when
// the playback gave back every recorded frame.
bool record_road(void* session, const std::string& output_dir, int record_ms);
