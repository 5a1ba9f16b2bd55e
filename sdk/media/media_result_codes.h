// Result codes of the codec components (0x4030xxxx).
#pragma once
#include <cstdint>

// Video codec.
constexpr int32_t CODEC_ERR_NO_DECODER = 0x40300001;      // no H.264 decoder in the library
constexpr int32_t CODEC_ERR_NO_ENCODER = 0x40300002;      // no H.264 encoder in the library
constexpr int32_t CODEC_ERR_NO_CONTEXT = 0x40300003;      // codec context not allocated
constexpr int32_t CODEC_ERR_OPEN = 0x40300004;            // codec could not be opened
constexpr int32_t CODEC_ERR_NO_FRAME = 0x40300005;        // picture frame not allocated
constexpr int32_t CODEC_ERR_BUSY = 0x40300006;            // a decode is already running
constexpr int32_t CODEC_ERR_ARGUMENT = 0x40300007;        // bad argument or not initialised
constexpr int32_t CODEC_ERR_DECODE = 0x40300008;          // error, or no complete picture yet
constexpr int32_t CODEC_ERR_ENCODE = 0x40300009;          // encoder failed or no output buffer
constexpr int32_t CODEC_ERR_INPUT_TOO_SHORT = 0x4030000a; // encode input smaller than a picture
