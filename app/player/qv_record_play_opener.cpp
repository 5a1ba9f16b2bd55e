/*
 * Registers a "playback" road opener that finds the most recently written ".qvv" file in the app's
 * local video folder and pushes a playback page on it, then starts local playback in the
 * background. The opener returns false when there is no login navigation controller or no
 * recording.
 */
#include "app/player/qv_record_play_opener.h"

#include <filesystem>

#include "app/player/qv_record_play_view.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/harness/road.h"

namespace {
// The newest ".qvv" file's name in `dir`; "" when there is none.
std::string newestRecording(const std::string& dir) {
  namespace fs = std::filesystem;
  // The error_code overloads keep a missing or unreadable folder from throwing; the loop then
  // finds nothing and "" comes back.
  std::error_code ec;
  std::string best;
  fs::file_time_type bestTime{};
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec) || e.path().extension() != ".qvv") continue;
    const auto t = e.last_write_time(ec);
    // The empty check lets the first match win whatever its time; on equal times the earlier entry
    // stays.
    if (best.empty() || t > bestTime) {
      best = e.path().filename().string();
      bestTime = t;
    }
  }
  return best;
}
}  // namespace

void registerRecordPlayOpener() {
  platform_test::registerRoadOpener("playback", [] {
    auto app = QVAppDelegate::sharedAppDelegate();
    if (!app || !app->navigationControllerLogin()) return false;
    const std::string name = newestRecording(app->localVideoPath());
    if (name.empty()) return false;
    auto page = std::make_shared<QVRecordPlayView>();
    page->setVideoName(name);
    page->setIsLocalVideo(true);
    app->navigationControllerLogin()->pushViewController(page, true);
    // The name and the local flag are set before this, since local playback reads the file name
    // from them.
    page->StartLocalRecordVideoPlayInback();
    return true;
  });
}
