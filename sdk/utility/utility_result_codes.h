// Result codes of the local-file components (0x40b0xxxx).
#pragma once
#include <cstdint>

constexpr int32_t LOCAL_ERR_STATE = 0x40b00001;        // already open, not open, not initialised
constexpr int32_t LOCAL_ERR_ARGUMENT = 0x40b00002;     // null argument or unusable frame/picture
constexpr int32_t LOCAL_ERR_NOT_RECORDING = 0x40b00003;  // not a readable recording
constexpr int32_t LOCAL_ERR_OPEN_READ = 0x40b00004;    // cannot open for reading / writer not open
constexpr int32_t LOCAL_ERR_SHORT_FILE = 0x40b00005;   // shorter than its fixed parts
constexpr int32_t LOCAL_ERR_CREATE = 0x40b0000b;       // recording or snapshot cannot be written
