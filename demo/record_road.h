// The road's recording step: a few seconds of the camera's live video kept
// in a ".qvv" file through the interface, then played back locally.
#pragma once
#include <cstddef>
#include <string>

#include "sdk/utility/local_record.h"

// The recording's file name in the output folder.
constexpr char k_live_recording_name[] = "live_recording.qvv";

// The longest path, in bytes, that the SDK takes as a recording's file.
constexpr size_t k_sdk_file_name_max = sizeof(_LOCAL_RECORD_PARAM_INL::file_name) - 1;
// The longest absolute output folder, in bytes, whose recording path
// ("<folder>/live_recording.qvv") still fits the SDK's file name. The
// recording is the only file of the folder named through that field; the
// snapshot is opened by its path as it is.
constexpr size_t k_output_dir_max = k_sdk_file_name_max - 1 - (sizeof(k_live_recording_name) - 1);

// Records record_ms of channel 0's live video of the logged-in session,
// plays the file back and prints the frames and length of both; true when
// the playback gave back every recorded frame.
bool record_road(void* session, const std::string& output_dir, int record_ms);
