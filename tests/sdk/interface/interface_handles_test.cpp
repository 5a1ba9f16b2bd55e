// Handles that need no device, racing their release or close on another
// thread: tree handles, video decoders and local playbacks. Each call
// answers 0, its own failure or -1 once the holder is empty, never touching
// the freed object. And holders themselves: never freed, a stale one keeps
// answering -1 however many came after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sdk/interface/qvsdk.h"
#include "sdk/interface/tree_holder.h"
#include "sdk/protocol/proxy_obj.h"
#include "tests/sdk/device/tree_test_support.h"
#include "tests/sdk/interface/handle_race_support.h"
#include "tests/sdk/utility/playback_helpers.h"
#include "tests/support/h264_stream.h"

namespace {

constexpr int k_rounds = 30;

using handlerace::race_calls_with_close;

TEST(HandleRace, TreeCallsRacingTheRelease) {
  for (int round = 0; round < k_rounds; ++round) {
    // A tree big enough that a sort or a walk takes a while; the handle
    // holds the only reference, so the release frees it.
    auto* t = new treetest::tree_builder;
    device_t* shop = t->group(1, t->root(), "Shop");
    for (int i = 0; i < 200; ++i) {
      const std::string sn = "SN" + std::to_string(i);
      t->device(100 + i, shop, ("cam " + std::to_string(199 - i)).c_str(), sn.c_str(), i % 2 == 0);
    }
    t->m.retain();
    void* tree = tree_holder_new(t->m);
    delete t;
    int count = 0;
    void* node = nullptr;
    race_calls_with_close("tree",
                          {[&] { return tree_get_all_device_count(tree, &count); },
                           [&] { return tree_sort(tree, nullptr, 0); },
                           [&] { return tree_get_all_device_at(tree, 150, &node); },
                           [&] { return tree_find_device_by_sn(tree, "SN199", &node); },
                           [&] { return tree_get_root(tree, &node); }},
                          [&] { return tree_release(tree); }, {SDK_OK, SDK_ERR_EMPTY_HANDLE});
  }
}

TEST(HandleRace, DecodeRacingTheDecodersDestroy) {
  std::string why;
  qvtest::h264_stream_spec spec;
  spec.frames = 2;
  const std::vector<uint8_t> stream = qvtest::make_h264_stream(spec, &why);
  ASSERT_FALSE(stream.empty()) << why;
  for (int round = 0; round < k_rounds; ++round) {
    void* decoder = nullptr;
    ASSERT_EQ(SDK_OK, video_decoder_create(1, &decoder));
    race_calls_with_close("decoder",
                          {[&] {
                            void* yuv = nullptr;
                            const int rc = video_decoder_decode(
                                decoder, stream.data(), static_cast<int>(stream.size()), &yuv);
                            if (yuv) yuv_release(yuv);
                            return rc;
                          }},
                          [&] { return video_decoder_destroy(decoder); },
                          {SDK_OK, SDK_ERR_EMPTY_HANDLE, SDK_VIDEO_NO_PICTURE});
  }
}

void ignore_frame(void*, _PLAYBACK_FRAME*) {}

TEST(HandleRace, LocalPlaybackControlsRacingTheClose) {
  std::vector<pbtest::v3_rec> recs;
  for (int i = 0; i < 40; ++i) recs.push_back({i % 10 == 0 ? 1u : 0u, 40u * i});
  const std::string path =
      pbtest::put_file("handle_race.qvv", qvtest::build_qvv_v3(pbtest::v3_file(recs)));
  for (int round = 0; round < k_rounds; ++round) {
    _LOCAL_RECORD_PARAM io{};
    snprintf(io.file_name, sizeof io.file_name, "%s", path.c_str());
    void* playback = nullptr;
    ASSERT_EQ(SDK_OK, local_playback_open(&io, &playback, 2));
    ASSERT_EQ(SDK_OK, local_playback_set_callback(playback, &ignore_frame, nullptr));
    ASSERT_EQ(SDK_OK, local_playback_start(playback));
    race_calls_with_close(
        "local playback",
        {[&] { return local_playback_stop(playback); },
         [&] { return local_playback_start(playback); },
         [&] { return local_playback_pause(playback); },
         [&] { return local_playback_resume(playback); },
         [&] { return local_playback_set_callback(playback, &ignore_frame, nullptr); }},
        [&] { return local_playback_close(playback); }, {SDK_OK, SDK_ERR_EMPTY_HANDLE});
  }
}

TEST(Holders, AStaleHandleKeepsAnsweringEmptyAmongMany) {
  ASSERT_EQ(SDK_OK, sdk_init());
  void* first = nullptr;
  ASSERT_EQ(SDK_OK, video_decoder_create(1, &first));
  ASSERT_EQ(SDK_OK, video_decoder_destroy(first));
  // Enough holders to fill several of the blocks they are carved from;
  // each costs one live holder, none is ever given back.
  const int64_t before = proxy_obj_t::live_count();
  constexpr int k_many = 1500;
  std::vector<void*> handles;
  for (int i = 0; i < k_many; ++i) {
    void* tree = tree_holder_new(device_manager_r());
    ASSERT_NE(nullptr, tree);
    handles.push_back(tree);
  }
  EXPECT_EQ(before + k_many, proxy_obj_t::live_count());
  std::set<void*> distinct(handles.begin(), handles.end());
  EXPECT_EQ(static_cast<size_t>(k_many), distinct.size());
  EXPECT_EQ(0u, distinct.count(first));
  void* yuv = nullptr;
  const uint8_t byte = 0;
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, video_decoder_decode(first, &byte, 1, &yuv));
  EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, video_decoder_destroy(first));
  int count = 1;
  for (void* h : {handles.front(), handles.back()}) {
    EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_get_all_device_count(h, &count));
    EXPECT_EQ(SDK_ERR_EMPTY_HANDLE, tree_release(h));
  }
}

}  // namespace
