// The store-patrol client through the real SDK against the simulated
// platform: envelopes travel the general command and replies come back in
// the interface's block.
#include <gtest/gtest.h>

#include "tests/app/patrol/patrol_loopback_fixture.h"
#include "tests/app/support/service_settings_scope.h"

namespace app_test {
namespace {

TEST_F(PatrolLoopbackTest, RightsItemsRecordsAndCounts) {
  EXPECT_FALSE(patrol().checkForShopRound());
  {
    std::lock_guard<std::mutex> g(service.patrol().m);
    service.patrol().patrol_code = 1;
    service.patrol().power_value = 2;
  }
  EXPECT_TRUE(patrol().checkForShopRound());
  EXPECT_TRUE(patrol().isPowerOfPedestrianCounting());
  {
    std::lock_guard<std::mutex> g(service.patrol().m);
    service.patrol().patrol_code = 3;
    service.patrol().power_value = 4;
  }
  EXPECT_FALSE(patrol().checkForShopRound());
  EXPECT_FALSE(patrol().isPowerOfPedestrianCounting());
  EXPECT_EQ(platform.requests().back().operation, "GetPowerValue");

  // A name with markup characters arrives as the same text.
  const std::string name = "货架 & <1> \"a\"";
  auto add = [&](const std::string& n) {
    return completion([&](auto done) { patrol().addPatrolItemsByName(n, done); });
  };
  EXPECT_EQ(add(name), "0");
  EXPECT_EQ(add(name), "1");  // the platform's fault for a taken name
  EXPECT_EQ(add("收银"), "0");
  auto items = patrol().patroItems();
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (QVPatrolItemMap{{name, "1"}, {"收银", "2"}}));

  const std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00};
  EXPECT_TRUE(
      patrol().savedPatrolRecordByDeviceID("101", "Front door", "1,2", "2015-03-09T10:11:12",
                                           NSStringAdditions::base64StringFromData(jpeg, 0)));
  EXPECT_EQ(service.patrol().records.at(0).image_bytes, 8u);
  auto rows =
      patrol().getDetailPatrolInfoByStartTime("2015-03-09T00:00:00", "2015-03-09T23:59:59", "", 1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][4], name + ",收银");
  EXPECT_EQ((*rows)[0][5].substr(0, 19), "2015-03-09T10:11:12");

  auto counts =
      patrol().patrolAnalyticItemsByStartTime("2015-03-09T00:00:00", "2015-03-09T23:59:59", "");
  ASSERT_TRUE(counts);
  ASSERT_EQ(counts->size(), 2u);
  EXPECT_EQ((*counts)[0][1], name);
  EXPECT_EQ(QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(counts), 1);

  auto remove = [&](const std::string& ids) {
    return completion([&](auto done) { patrol().removePatrolItemsByName(ids, done); });
  };
  EXPECT_EQ(remove("1"), "0");
  EXPECT_EQ(remove("1"), "1");  // nothing left to remove: Code 0
}

TEST_F(PatrolLoopbackTest, FaultsAndMalformedReplies) {
  platform.script("GetPatrolTypes", qvsim::soap_fault("busy"));
  EXPECT_FALSE(patrol().patroItems());
  h.settle();
  EXPECT_NE(h.screen().find(kPatrolItemsFailedText), std::string::npos) << h.screen();

  platform.script("GetPatrolAnalytics",
                  qvsim::http_reply(200, "OK", "<a><CountedHistory></a>",
                                    {"Content-Type: application/soap+xml; charset=utf-8"}));
  EXPECT_FALSE(patrol().patrolAnalyticItemsByStartTime("a", "b", ""));
  platform.script("CheckShopPatrolPower", qvsim::soap_fault("busy"));
  EXPECT_FALSE(patrol().checkForShopRound());
  EXPECT_FALSE(patrol().addPatrolItemByName(""));  // the fault for an empty name: no reply
  EXPECT_TRUE(patrol().addPatrolItemByName("门口"));
}

TEST_F(PatrolLoopbackTest, AnAccountOfItsOwnKeepsItsPatrolRight) {
  const struct {
    std::map<std::string, int> own;
    int everyone;
    bool granted;
  } cases[] = {
      {{{"alice", 1}}, 0, true},
      {{{"bob", 1}}, 0, false},
      {{{"alice", 0}}, 2, false},
      {{}, 2, true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> g(service.patrol().m);
      service.patrol().account_patrol_codes = c.own;
      service.patrol().patrol_code = c.everyone;
    }
    EXPECT_EQ(patrol().checkForShopRound(), c.granted) << c.everyone;
  }
}

// The platform applies each change and never answers; the reply deadline,
// shortened for the session, ends the wait. A record or an item that went
// out may have been saved: unknown, never failed, and sent once.
class PatrolUnansweredLoopbackTest : public PatrolLoopbackTest {
 protected:
  // Made before the fixture's sign-in.
  const ServiceSettingsScope quick{[](service_settings_t& s) { s.reply_timeout_ms = 500; }};
};

TEST_F(PatrolUnansweredLoopbackTest, ChangesAppliedAndNeverAnsweredAreUnknownAndSentOnce) {
  const std::string unknown = QVShopPatrol::kPatrolResultUnknown;
  platform.set_answer_hold([](const qvsim::platform_request_t& r) {
    const bool change = r.operation == "AddPatrolHistory" || r.operation == "AddPatrolType" ||
                        r.operation == "RemovePatrolType";
    return change ? qvsim::sim_platform_t::k_never : 0;
  });
  bool unanswered = false;
  EXPECT_FALSE(patrol().savedPatrolRecordByDeviceID("101", "Front door", "1", "2015-03-09T10:11:12",
                                                    "", &unanswered));
  EXPECT_TRUE(unanswered);
  EXPECT_EQ(completion([&](auto done) { patrol().addPatrolItemsByName("收银", done); }), unknown);
  EXPECT_EQ(completion([&](auto done) { patrol().removePatrolItemsByName("1", done); }), unknown);
  int sent = 0;
  for (const auto& r : platform.requests())
    sent += r.operation == "AddPatrolHistory" || r.operation == "AddPatrolType" ||
            r.operation == "RemovePatrolType";
  EXPECT_EQ(sent, 3);
  std::lock_guard<std::mutex> g(service.patrol().m);
  EXPECT_EQ(service.patrol().records.size(), 1u);
  EXPECT_TRUE(service.patrol().items.empty());  // added, then removed
}

}  // namespace
}  // namespace app_test
