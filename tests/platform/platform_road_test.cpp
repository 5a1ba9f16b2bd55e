// The main job's road: its steps as read from a road file.
#include <gtest/gtest.h>

#include "platform/harness/road.h"

namespace {

using platform_test::parseRoad;
using platform_test::RoadError;

TEST(Road, StepsWithQuotedWordsAndComments) {
  const auto steps = parseRoad(
      "# sign in\n"
      "wait \"设备\" 30\n"
      "\n"
      "  type @textName demo\n"
      "tap \"登录\"\n"
      "row \"Camera 1\"\n"
      "sleep 0.5\n"
      "background\n");
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].verb, "wait");
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"设备", "30"}));
  EXPECT_EQ(steps[1].args, (std::vector<std::string>{"@textName", "demo"}));
  EXPECT_EQ(steps[3].args, std::vector<std::string>{"Camera 1"});
  EXPECT_EQ(steps[5].verb, "background");
  EXPECT_TRUE(steps[5].args.empty());
}

TEST(Road, PushSteps) {
  const auto steps = parseRoad("token AB12cd34\nclientid \"client 7\"\npush alarm.plist\n");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"AB12cd34"});
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"client 7"});
  EXPECT_EQ(steps[2].verb, "push");
  EXPECT_EQ(steps[2].args, std::vector<std::string>{"alarm.plist"});
}

TEST(Road, MalformedStepsNameTheirLine) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"jump 3", "road line 1: unknown step"},
      {"wait \"x\"", "takes 2 arguments"},
      {"\nwait \"x\" soon", "road line 2: seconds expected"},
      {"tap \"unclosed", "unclosed quote"},
      {"type textName demo", "type takes an @outlet"},
      {"background now", "takes 0 arguments"},
      {"token abc", "token takes an even number of hexadecimal digits"},
      {"token ab1g", "token takes an even number of hexadecimal digits"},
      {"push", "takes 1 arguments"},
  };
  for (auto& c : cases) {
    try {
      parseRoad(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const RoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
