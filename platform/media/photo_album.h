// The photo album: a folder ("Album" in the app's home folder) that saved
// pictures land in as PNG files. The completion runs on the main thread,
// later, with 0 or the photo library's error code.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/image.h"

// The photo library's error codes.
constexpr int kPhotoLibraryWriteBusyError = -3301;
constexpr int kPhotoLibraryDataEncodingError = -3304;
constexpr int kPhotoLibraryDataUnavailableError = -3310;

class PhotoAlbum {
 public:
  // The save-to-album call: writes the picture, then calls `done` on the
  // main thread without waiting. A picture without pixels that cannot be
  // encoded gives the encoding error; a folder that cannot be made or a
  // file that cannot be written gives the data-unavailable error.
  static void save(std::shared_ptr<UIImage> image, std::function<void(int error)> done);
  static std::string folder();
};

namespace platform_test {
// The error the next saves report instead of saving (0: save again).
void setAlbumError(int code);
// Files in the album, oldest first.
std::vector<std::string> albumFiles();
}  // namespace platform_test
