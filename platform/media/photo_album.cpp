/*
 * Saves a picture into the album folder as the next free numbered PNG and then posts the result to
 * the main thread. An error code injected by the test hooks replaces the whole write, so the
 * folder is left alone. A reset hook clears that code when the app runs again.
 */
#include "platform/media/photo_album.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/foundation/files.h"

namespace {
std::atomic<int> injected{0};
std::mutex save_m;  // one numbering at a time

// Holds the lock across both the existence check and the create, so two saves never pick the same
// name. Numbers are tried from 1 upward, so with IMG_00001 and IMG_00003 on disk the next save
// becomes IMG_00002. Once all 99999 names are taken, the data-unavailable error is returned.
int write_picture(const UIImage* image) {
  const std::vector<uint8_t> png =
      image ? UIImagePNGRepresentation(*image) : std::vector<uint8_t>{};
  if (png.empty()) return kPhotoLibraryDataEncodingError;
  std::lock_guard<std::mutex> l(save_m);
  NSFileManager& files = NSFileManager::defaultManager();
  const std::string dir = PhotoAlbum::folder();
  if (!files.createDirectoryAtPath(dir, true)) return kPhotoLibraryDataUnavailableError;
  for (int n = 1; n < 100000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/IMG_%05d.PNG", n);
    if (files.fileExistsAtPath(dir + name)) continue;
    return files.createFileAtPath(dir + name, png) ? 0 : kPhotoLibraryDataUnavailableError;
  }
  return kPhotoLibraryDataUnavailableError;
}
}  // namespace

std::string PhotoAlbum::folder() { return NSHomeDirectory() + "/Album"; }

void PhotoAlbum::save(std::shared_ptr<UIImage> image, std::function<void(int error)> done) {
  const int forced = injected.load();
  // With an injected code, nothing is encoded or written.
  const int error = forced != 0 ? forced : write_picture(image.get());
  // `done` is posted to the main thread instead of being called here, so it runs only after save
  // has returned.
  performSelectorOnMainThread(
      [error, done = std::move(done)] {
        if (done) done(error);
      },
      false);
}

namespace platform_test {

void setAlbumError(int code) {
  // A new run of the app saves again.
  if (code != 0 && injected.exchange(code) == 0) addResetHook([] { injected = 0; });
  if (code == 0) injected = 0;
}

std::vector<std::string> albumFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form turns a missing folder into an empty list rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(PhotoAlbum::folder(), ec))
    out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace platform_test
