// The app on the real SDK, signed in as the fixture's alice against the
// simulated platform, the clock pinned as for the alarm page.
#pragma once
#include "tests/app/alarms/alarm_page_fixture.h"
#include "tests/app/shell/live_platform_fixture.h"

namespace app_test {

class AlarmLoopbackTest : public LivePlatformTest {
 protected:
  AlarmLoopbackTest() : LivePlatformTest(alarmHarnessOptions()) {}
  void SetUp() override {
    LivePlatformTest::SetUp();
    ASSERT_TRUE(reconnect("alice", "alice-Pa55"));
  }
};

}  // namespace app_test
