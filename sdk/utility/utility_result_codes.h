// Result codes of the local-file components (0x40b0xxxx).
#pragma once
#include <cstdint>

// An operation in the wrong state (already open, not open, not initialised).
constexpr uint32_t LOCAL_ERR_STATE = 0x40b00001u;
// A null argument or an unusable frame.
constexpr uint32_t LOCAL_ERR_ARGUMENT = 0x40b00002u;
// A file that is not a readable recording.
constexpr uint32_t LOCAL_ERR_NOT_RECORDING = 0x40b00003u;
// A file that cannot be opened for reading, or a writer that is not open.
constexpr uint32_t LOCAL_ERR_OPEN = 0x40b00004u;
// A file shorter than its fixed parts.
constexpr uint32_t LOCAL_ERR_SHORT = 0x40b00005u;
// A recording file or snapshot that cannot be created.
constexpr uint32_t LOCAL_ERR_CREATE = 0x40b0000bu;
// A recording that could not be written whole (full disk, file size limit,
// failed close); the frames written before the failure stay readable.
constexpr uint32_t LOCAL_ERR_WRITE = 0x40b0000cu;
