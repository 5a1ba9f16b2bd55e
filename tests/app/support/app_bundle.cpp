#include "tests/app/support/app_bundle.h"

// The path comes from the build, in this one file only: a fresh checkout
// elsewhere then reuses every other test object from the compiler cache.
const char* app_test::appBundle() { return QV_APP_BUNDLE; }
