// System messages through the real SDK against the simulated platform's
// reply shapes.
#include <gtest/gtest.h>

#include "app/shell/page_envelope.h"
#include "tests/app/alarms/alarm_loopback_fixture.h"

namespace app_test {
namespace {

// Seeds the simulated service with twelve system-message records, so that the platform's
// ten-per-page replies fill one page and leave a second page of two.
class sysmsg : public AlarmLoopbackTest {
 protected:
  void SetUp() override {
    AlarmLoopbackTest::SetUp();
    // The record store is appended to only while its own mutex is held.
    std::lock_guard<std::mutex> g(service.records().m);
    // The records run from m1 to m12. Only m1 is dated on the fixture's current day, so only it
    // takes the "今天" form. Each content carries "<&>", which must survive the XML round trip.
    for (int i = 1; i <= 12; ++i)
      service.records().items.push_back(
          {"sysmsg",
           {{"MsgID", std::string("m") + std::to_string(i)},
            {"MsgContent", std::string("通知 ") + std::to_string(i) + " <&>"},
            {"Dtime", std::string("2024-05-0") + (i == 1 ? "6" : "1") + "T08:00:00.000"}}});
  }
};

// The same twelve records are read under each reply shape. The malformed and short replies must
// yield no list, never a partial one.
TEST_F(sysmsg, ReplyShapesOfThePlatform) {
  using shape_t = qvsim::sim_service_t::sysmsg_shape_t;
  struct Case {
    shape_t shape;
    int page;
    std::optional<size_t> count;
  } const cases[] = {
      {shape_t::plain, 1, 10},
      {shape_t::plain, 2, 2},
      {shape_t::nested, 1, 10},
      {shape_t::malformed, 1, std::nullopt},
      {shape_t::short_reply, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace is the shape's value times ten plus the page, which gives each case its own
    // number.
    SCOPED_TRACE(static_cast<int>(c.shape) * 10 + c.page);
    service.set_sysmsg_shape(c.shape);
    auto list = QVNotificationViewController::systemMessagePage(pageServiceNamespace(), c.page);
    ASSERT_EQ(list.has_value(), c.count.has_value());
    if (!list) continue;
    ASSERT_EQ(list->size(), *c.count);
    const auto& first = *list->front();
    // Page 2 starts at m11 because a page holds ten records: 12 = 10 + 2.
    EXPECT_EQ(first.guid, c.page == 1 ? "m1" : "m11");
    EXPECT_EQ(first.content, c.page == 1 ? "通知 1 <&>" : "通知 11 <&>");
    EXPECT_EQ(first.date, c.page == 1 ? "今天 08:00:00" : "2024-05-01 08:00:00");
    EXPECT_EQ(list->back()->guid, c.page == 1 ? "m10" : "m12");
  }
  // The last request comes from the short_reply case, which asked for page 1.
  const auto last = platform.requests().back();
  EXPECT_EQ(last.operation, "GetSystemMsg");
  EXPECT_EQ(qvsim::request_param(last, "pageIndex"), "1");
}

}  // namespace
}  // namespace app_test
