// The app's bundle in the source tree, which the app tests launch with.
#pragma once

namespace app_test {
const char* appBundle();
}  // namespace app_test
