// Result codes of the audio codec ("uid.impl.codec.audio"). They are
// handed to the application unmasked.
#pragma once
#include <cstdint>

// init: a Speex encoder or decoder could not be created;
// decode: the rate is neither 8000 nor 16000 Hz.
constexpr int CODEC_AUDIO_ERR_CODEC_STATE = 0x4030000b;
// decode or encode: a null pointer or an empty input;
// encode: the AAC encoder refused its configuration.
constexpr int CODEC_AUDIO_ERR_ARGUMENT = 0x4030000c;
// The output buffer is too small (out_len then holds the size needed), or
// AAC decoding failed.
constexpr int CODEC_AUDIO_ERR_OUTPUT = 0x4030000d;
// decode: code type not handled; encode: the AAC encoder could not be opened.
constexpr int CODEC_AUDIO_ERR_DECODE_TYPE = 0x4030000e;
// encode: code type not handled.
constexpr int CODEC_AUDIO_ERR_ENCODE_TYPE = 0x4030000f;
// encode: the resampler could not be created or failed.
constexpr int CODEC_AUDIO_ERR_RESAMPLE = 0x40300010;
