// Result codes of the local-file components (0x40b0xxxx).
#pragma once
#include <cstdint>

// An operation in the wrong state (already open, not open, not initialised).
constexpr int32_t LOCAL_ERR_STATE = 0x40b00001;
// A null argument or an unusable frame or picture.
constexpr int32_t LOCAL_ERR_ARGUMENT = 0x40b00002;
// A file that is not a readable recording.
constexpr int32_t LOCAL_ERR_NOT_RECORDING = 0x40b00003;
// A file that cannot be opened for reading, or a writer that is not open.
constexpr int32_t LOCAL_ERR_OPEN = 0x40b00004;
// A file shorter than its fixed parts.
constexpr int32_t LOCAL_ERR_SHORT = 0x40b00005;
// A recording file or snapshot that cannot be created or written.
constexpr int32_t LOCAL_ERR_CREATE = 0x40b0000b;
// A recording that could not be written whole (full disk, file size limit,
// failed close); the frames written before the failure stay readable.
constexpr int32_t LOCAL_ERR_WRITE = 0x40b0000c;
