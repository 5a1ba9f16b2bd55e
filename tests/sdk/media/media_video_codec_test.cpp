/*
 * Checks the video codec wrapper: decoding of H.264 streams made by libx264 and split into camera
 * frames, its argument and stream error codes, the order of init, reset, init again and clean,
 * encoding after init2, and the registry entries of the codec stubs. codec_holder pairs a codec
 * with the yuv_r picture that each decode writes into, and packs that picture's planes so they can
 * be hashed or compared. Decoded pictures are checked against FFmpeg's decode of the same stream
 * by a hash of each plane.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/media/codec_stubs.h"
#include "sdk/media/codec_video.h"
#include "sdk/media/picture.h"
#include "tests/support/h264_stream.h"

namespace {

using qvtest::camera_frame_kind;

// Owns one codec and one picture, both created on construction; the destructor releases the
// picture first.
struct codec_holder {
  codec_video_r codec;
  yuv_r picture;
  codec_holder() {
    EXPECT_TRUE(codec.create());
    EXPECT_TRUE(picture.create());
  }
  ~codec_holder() {
    picture.release();
    codec.release();
  }
  int decode(const std::vector<uint8_t>& bytes) {
    return codec.decode(&picture, bytes.data(), static_cast<int>(bytes.size()));
  }
  // Packs the picture's three planes, read through their own strides, into a qvtest::yuv420_frame
  // for hashing and comparison.
  qvtest::yuv420_frame planes() const {
    return qvtest::pack_planes(picture.width(), picture.height(),
                               static_cast<const uint8_t*>(picture.ydata()), picture.ystripe(),
                               static_cast<const uint8_t*>(picture.udata()), picture.ustripe(),
                               static_cast<const uint8_t*>(picture.vdata()), picture.vstripe());
  }
  // The state that a failed or refused decode must leave: zero sizes and stride and null plane
  // pointers.
  bool picture_empty() const {
    return picture.width() == 0 && picture.height() == 0 && picture.ystripe() == 0 &&
           picture.ydata() == nullptr && picture.udata() == nullptr && picture.vdata() == nullptr;
  }
  // The reference count of the object behind the picture handle, used to show that emptying a
  // picture leaves the count unchanged.
  int64_t picture_refs() const { return picture.object()->ref_count(); }
};

struct stream_case {
  int width, height;
};
// Lets gtest print a case as WIDTHxHEIGHT in failure messages.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class StreamDecode : public ::testing::TestWithParam<stream_case> {};

// Every picture of a camera-split libx264 stream decodes, one picture per
// frame, to exactly FFmpeg's own decode; header-only frames need more data.
TEST_P(StreamDecode, MatchesFfmpegDecode) {
  const auto p = GetParam();
  qvtest::h264_stream_spec spec;
  spec.width = p.width;
  spec.height = p.height;
  // With 12 frames and a GOP of 5, IDR pictures fall at frames 0, 5 and 10, and each is preceded
  // by an SPS frame and a PPS frame, so the split holds 18 frames.
  spec.frames = 12;
  spec.gop = 5;
  std::string err;
  auto stream = qvtest::make_h264_stream(spec, &err);
  ASSERT_FALSE(stream.empty()) << err;
  auto ref = qvtest::ffmpeg_reference_decode(stream, p.width, p.height, &err);
  ASSERT_EQ(ref.size(), 12u) << err;
  auto frames = qvtest::camera_frames(stream);

  codec_holder c;
  ASSERT_EQ(c.codec.init(), 0);
  size_t pictures = 0, headers = 0;
  for (const auto& f : frames) {
    int rc = c.decode(f.bytes);
    // A frame that is not a picture returns CODEC_ERR_DECODE and must leave the picture empty
    // rather than keep the previous one.
    if (f.kind != camera_frame_kind::picture) {
      ++headers;
      EXPECT_EQ(rc, CODEC_ERR_DECODE);
      EXPECT_TRUE(c.picture_empty());
      continue;
    }
    ASSERT_EQ(rc, 0) << "picture " << pictures;
    // Checked before ref[pictures] is indexed, so an extra picture fails here instead of reading
    // past the reference.
    ASSERT_LT(pictures, ref.size());
    auto got = c.planes();
    EXPECT_EQ(got.width, p.width);
    EXPECT_EQ(got.height, p.height);
    // The stride may be wider than the picture, so only the packed planes are hashed.
    EXPECT_GE(c.picture.ystripe(), p.width);
    EXPECT_EQ(qvtest::fnv1a64(got.y), qvtest::fnv1a64(ref[pictures].y)) << "picture " << pictures;
    EXPECT_EQ(qvtest::fnv1a64(got.u), qvtest::fnv1a64(ref[pictures].u)) << "picture " << pictures;
    EXPECT_EQ(qvtest::fnv1a64(got.v), qvtest::fnv1a64(ref[pictures].v)) << "picture " << pictures;
    ++pictures;
  }
  EXPECT_EQ(pictures, ref.size());
  EXPECT_EQ(headers, 2u * 3u);  // SPS and PPS before each of the 3 IDR pictures
}

// Widths that are not a multiple of 16 (cropped) or of 4 (odd chroma width).
INSTANTIATE_TEST_SUITE_P(Sizes, StreamDecode,
                         ::testing::Values(stream_case{176, 144}, stream_case{320, 240},
                                           stream_case{178, 102}, stream_case{94, 50},
                                           stream_case{34, 18}),
                         [](const auto& info) {
                           // Gives each instance a test name such as 178x102.
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// A 64x48 stream with a GOP of 10, so any count up to ten frames holds one IDR: SPS, PPS, then the
// pictures, which makes frames[2] the IDR. Six pictures therefore give eight frames.
std::vector<qvtest::camera_frame> small_stream_frames(int frames = 4) {
  qvtest::h264_stream_spec spec;
  spec.width = 64;
  spec.height = 48;
  spec.frames = frames;
  spec.gop = 10;
  std::string err;
  auto stream = qvtest::make_h264_stream(spec, &err);
  EXPECT_FALSE(stream.empty()) << err;
  return qvtest::camera_frames(stream);
}

TEST(VideoCodec, SpsPpsOnlyNeedsMoreData) {
  auto frames = small_stream_frames();
  ASSERT_GE(frames.size(), 3u);
  ASSERT_EQ(frames[0].kind, camera_frame_kind::sps);
  ASSERT_EQ(frames[1].kind, camera_frame_kind::pps);
  std::vector<uint8_t> both = frames[0].bytes;
  both.insert(both.end(), frames[1].bytes.begin(), frames[1].bytes.end());

  codec_holder c;
  ASSERT_EQ(c.codec.init(), 0);
  // SPS and PPS sent together in one buffer still give no picture.
  EXPECT_EQ(c.decode(both), CODEC_ERR_DECODE);
  EXPECT_TRUE(c.picture_empty());
  // The decoder kept the parameter sets: the picture that follows decodes.
  EXPECT_EQ(c.decode(frames[2].bytes), 0);
  EXPECT_EQ(c.picture.width(), 64);
}

TEST(VideoCodec, DecodeBeforeInitOrAfterReset) {
  auto frames = small_stream_frames();
  ASSERT_GE(frames.size(), 3u);
  codec_holder c;
  // Without init, every decode is an argument error, whether it carries a header or a picture.
  EXPECT_EQ(c.decode(frames[0].bytes), CODEC_ERR_ARGUMENT);
  EXPECT_EQ(c.decode(frames[2].bytes), CODEC_ERR_ARGUMENT);
  EXPECT_TRUE(c.picture_empty());

  ASSERT_EQ(c.codec.init(), 0);
  for (const auto& f : frames) c.decode(f.bytes);
  EXPECT_EQ(c.picture.width(), 64);
  // After reset the codec refuses input as it did before init.
  c.codec.reset();
  EXPECT_EQ(c.decode(frames[2].bytes), CODEC_ERR_ARGUMENT);
  EXPECT_TRUE(c.picture_empty());

  // Initialised again the codec starts from scratch: a picture before any
  // parameter set cannot decode, the stream from its start does.
  ASSERT_EQ(c.codec.init(), 0);
  // frames[2] is the IDR, and no SPS or PPS has been seen since init, so it cannot decode.
  EXPECT_EQ(c.decode(frames[2].bytes), CODEC_ERR_DECODE);
  int ok = 0;
  for (const auto& f : frames)
    if (c.decode(f.bytes) == 0) ++ok;
  // All four pictures of the four-frame stream decode, while the two parameter-set frames fail.
  EXPECT_EQ(ok, 4);
  c.codec.clean();
  c.codec.clean();  // nothing left to free
}

TEST(VideoCodec, EmptyInputEmptiesPictureWithoutTouchingItsCount) {
  codec_holder c;
  ASSERT_EQ(c.codec.init(), 0);
  // Backing store for a 4x4 picture: Y at offset 0, U at offset 16 and V at offset 20.
  uint8_t planes[64] = {};
  const uint8_t one = 0;
  struct input {
    const void* data;
    int len;
  };
  // Null data, zero length and negative length are each refused.
  for (input in : {input{nullptr, 10}, input{&one, 0}, input{&one, -5}}) {
    // The picture is pointed at the buffer again on every pass, because each refused decode
    // empties it.
    c.picture.refer_data(4, 4, 4, 2, 2, planes, planes + 16, planes + 20);
    const int64_t refs = c.picture_refs();
    EXPECT_EQ(c.codec.decode(&c.picture, in.data, in.len), CODEC_ERR_ARGUMENT);
    EXPECT_TRUE(c.picture_empty());
    // Emptying drops the picture's data without changing the reference count of its object.
    EXPECT_EQ(c.picture_refs(), refs);
  }
  // No picture handle at all.
  auto frames = small_stream_frames(1);
  yuv_r none;
  EXPECT_EQ(c.codec.decode(&none, frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size())),
            CODEC_ERR_ARGUMENT);
  EXPECT_EQ(
      c.codec.decode(nullptr, frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size())),
      CODEC_ERR_ARGUMENT);
}

TEST(VideoCodec, CorruptInputFailsAndDecodingRecovers) {
  auto frames = small_stream_frames(6);
  ASSERT_EQ(frames.size(), 8u);
  codec_holder c;
  ASSERT_EQ(c.codec.init(), 0);
  std::vector<uint8_t> junk(300);
  // A fixed byte pattern, so the run is the same every time.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(c.decode(junk), CODEC_ERR_DECODE);
  EXPECT_TRUE(c.picture_empty());
  for (size_t i = 0; i < frames.size(); ++i) {
    auto bytes = frames[i].bytes;
    // Index 3 is the second picture, after the SPS, the PPS and the IDR.
    if (i == 3) bytes.resize(bytes.size() / 3);  // a frame cut short by the network
    c.decode(bytes);
  }
  // Whatever the damaged frame did, the decoder still produces pictures.
  EXPECT_EQ(c.decode(frames[2].bytes), 0);
  EXPECT_EQ(c.picture.width(), 64);
}

// Everything written to the standard error between construction and
// text(), at the descriptor level (where the library writes).
class stderr_capture {
 public:
  // Flushes stdio first so that earlier buffered output reaches the real stderr, then saves
  // descriptor 2 and points it at the temporary file.
  stderr_capture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~stderr_capture() {
    restore();
    std::fclose(file_);
  }
  // Restores descriptor 2 before reading so nothing more lands in the file, then reads the file
  // from its start.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int ch; (ch = std::fgetc(file_)) != EOF;) out += static_cast<char>(ch);
    return out;
  }

 private:
  // Setting saved_ to -1 makes any later call do nothing, such as the destructor's call after
  // text().
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_ = -1;
};

// A stream joined after its parameter sets (pictures the decoder cannot
// place) fails its decodes without a word from the library.
TEST(VideoCodec, StreamFaultsFailQuietly) {
  auto frames = small_stream_frames(6);
  ASSERT_EQ(frames.size(), 8u);
  codec_holder c;
  ASSERT_EQ(c.codec.init(), 0);
  stderr_capture err;
  int failed = 0;
  // Starting at index 2 skips the SPS and the PPS, so the pictures arrive with no parameter sets.
  for (size_t i = 2; i < frames.size(); ++i)
    if (c.decode(frames[i].bytes) != 0) ++failed;
  std::vector<uint8_t> junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
  if (c.decode(junk) != 0) ++failed;
  EXPECT_GT(failed, 0);
  // Any library message written to descriptor 2 would appear in this text.
  EXPECT_EQ(err.text(), "");
}

TEST(VideoCodec, SetCodeTypeChangesNothing) {
  auto frames = small_stream_frames(2);
  codec_holder a, b;
  ASSERT_EQ(a.codec.init(), 0);
  ASSERT_EQ(b.codec.init(), 0);
  // b gets an arbitrary code type, and must still return the same result as a for every frame and
  // end with the same picture.
  b.codec.set_code_type(static_cast<EVideoCodeType>(7));
  for (const auto& f : frames) EXPECT_EQ(a.decode(f.bytes), b.decode(f.bytes));
  EXPECT_EQ(a.planes(), b.planes());
}

// The encoder (libx264 here) turns I420 pictures into a stream our decoder
// reads back close to the input.
TEST(VideoCodec, EncodeRoundTrip) {
  codec_holder enc, dec;
  const void* out = nullptr;
  int out_len = -1;
  // One 64x48 I420 picture: 3072 luma bytes plus 2 x 768 chroma bytes, 4608 in all.
  std::vector<uint8_t> pic(64 * 48 * 3 / 2, 128);
  // Before init2 there is no encoder.
  EXPECT_EQ(
      enc.codec.encode(&out, &out_len, pic.data(), static_cast<int>(pic.size()), 64, 48, 200000),
      CODEC_ERR_ARGUMENT);
  // init2 opens the encoder, while dec uses init for decoding.
  ASSERT_EQ(enc.codec.init2(0, 0), 0);
  ASSERT_EQ(dec.codec.init(), 0);

  struct bad {
    const void** out;
    int* len;
    const void* in;
    int in_len, w, h, rate;
  };
  // Each case nulls or zeroes one argument: output pointer, length pointer, input, input length,
  // width, height or bit rate.
  for (bad b : {bad{nullptr, &out_len, pic.data(), 100, 64, 48, 1000},
                bad{&out, nullptr, pic.data(), 100, 64, 48, 1000},
                bad{&out, &out_len, nullptr, 100, 64, 48, 1000},
                bad{&out, &out_len, pic.data(), 0, 64, 48, 1000},
                bad{&out, &out_len, pic.data(), 100, 0, 48, 1000},
                bad{&out, &out_len, pic.data(), 100, 64, 0, 1000},
                bad{&out, &out_len, pic.data(), 100, 64, 48, 0}})
    EXPECT_EQ(enc.codec.encode(b.out, b.len, b.in, b.in_len, b.w, b.h, b.rate), CODEC_ERR_ARGUMENT);
  // 5 x 3 works on 4 x 2: 8 luma + 2 + 2 chroma bytes.
  EXPECT_EQ(enc.codec.encode(&out, &out_len, pic.data(), 11, 5, 3, 1000),
            CODEC_ERR_INPUT_TOO_SHORT);
  // One byte short of a full 64x48 picture.
  EXPECT_EQ(enc.codec.encode(&out, &out_len, pic.data(), 64 * 48 * 3 / 2 - 1, 64, 48, 200000),
            CODEC_ERR_INPUT_TOO_SHORT);

  int decoded = 0;
  for (int n = 0; n < 8; ++n) {
    // Each picture's luma is a gradient shifted by 5 levels from the one before, so consecutive
    // pictures differ.
    for (int r = 0; r < 48; ++r)
      for (int col = 0; col < 64; ++col)
        pic[r * 64 + col] = static_cast<uint8_t>(col * 3 + r + n * 5);
    ASSERT_EQ(
        enc.codec.encode(&out, &out_len, pic.data(), static_cast<int>(pic.size()), 64, 48, 400000),
        0);
    // A success with zero output bytes leaves nothing to decode, so that picture is skipped.
    if (out_len == 0) continue;
    ASSERT_NE(out, nullptr);
    // A decode failure is skipped without counting; the check after the loop allows one such miss
    // out of eight.
    if (dec.codec.decode(&dec.picture, out, out_len) != 0) continue;
    ++decoded;
    auto got = dec.planes();
    ASSERT_EQ(got.width, 64);
    ASSERT_EQ(got.height, 48);
    double err = 0;
    // Mean absolute luma error against the input; the coding is lossy, so the check only asks that
    // the result is close.
    for (size_t i = 0; i < got.y.size(); ++i) err += std::abs(int(got.y[i]) - int(pic[i]));
    EXPECT_LT(err / static_cast<double>(got.y.size()), 6.0) << "picture " << n;
  }
  EXPECT_GE(decoded, 7);
  // A new size reopens the encoder.
  std::vector<uint8_t> small(32 * 16 * 3 / 2, 90);
  // 33x17 is worked as 32x16, as 5 x 3 was worked as 4 x 2 above, so the 768-byte buffer is enough
  // and the decoder sees 32x16.
  ASSERT_EQ(enc.codec.encode(&out, &out_len, small.data(), static_cast<int>(small.size()), 33, 17,
                             100000),
            0);
  ASSERT_GT(out_len, 0);
  ASSERT_EQ(dec.codec.decode(&dec.picture, out, out_len), 0);
  EXPECT_EQ(dec.picture.width(), 32);
  EXPECT_EQ(dec.picture.height(), 16);
  // After clean the encoder is gone, and encode returns an argument error again.
  enc.codec.clean();
  EXPECT_EQ(enc.codec.encode(&out, &out_len, small.data(), static_cast<int>(small.size()), 32, 16,
                             100000),
            CODEC_ERR_ARGUMENT);
}

TEST(VideoCodec, RegistrationIsStableAndCountOnlyComponentsWork) {
  const size_t before = bio_registry_size();
  register_codec_interfaces();
  // Registering a second time adds no entries.
  EXPECT_EQ(bio_registry_size(), before);
  for (const char* uid :
       {video_player_t::uid, audio_collector_t::uid, audio_player_t::uid, codec_video_r::uid}) {
    bio_vtbl_t* rec = bio_registry_find(uid);
    ASSERT_NE(rec, nullptr) << uid;
    // Each record carries the uid it was found under.
    EXPECT_STREQ(rec->uid, uid);
  }
  auto* vp = reinterpret_cast<video_player_vtbl_t*>(bio_registry_find(video_player_t::uid));
  auto* obj = bio_object_record(&vp->hdr, bio_method_count<video_player_vtbl_t>());
  void* h = obj->create();
  ASSERT_NE(h, nullptr);
  // The count-only video player accepts init and reports a buffer size of zero.
  EXPECT_EQ(vp->init(h), 0);
  EXPECT_EQ(vp->get_buffer_size(h), 0);
  EXPECT_EQ(obj->retain(h), 2);
  EXPECT_EQ(obj->release(h), 1);
  EXPECT_EQ(obj->release(h), 0);

  auto* ac = reinterpret_cast<audio_collector_vtbl_t*>(bio_registry_find(audio_collector_t::uid));
  // The audio collector's instance() returns null.
  EXPECT_EQ(ac->instance(), nullptr);
  auto* acobj = bio_object_record(&ac->hdr, bio_method_count<audio_collector_vtbl_t>());
  h = acobj->create();
  EXPECT_EQ(ac->set_audio_data_cb(h, reinterpret_cast<callback_m*>(0x10)), 0);  // never touched
  EXPECT_EQ(acobj->release(h), 0);
}

}  // namespace
