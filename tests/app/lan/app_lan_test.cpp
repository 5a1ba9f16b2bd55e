// The LAN device page on the scripted SDK: the search's life, rows made from
// answers (deduplicated, invalid texts dropped), the channel sheet, the live
// page it opens, and the case-sensitive filter.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/thread.h"
#include "platform/harness/harness.h"
#include "tests/app/lan/lan_page_fixture.h"
#include "tests/app/support/bare_buttons.h"

namespace app_test {
namespace {

// LanPageTest's destructor pops the page and checks that no search is left open after every test
// here.
class lan : public LanPageTest {};

TEST_F(lan, search_OpensBothWaysAndProbesWhenLoaded) {
  showLanPage();
  // Showing the page opens the search exactly once.
  const auto opens = fake->lanOpens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].mode, 3);
  EXPECT_EQ(opens[0].period, 0u);
  EXPECT_TRUE(opens[0].textsNull);
  EXPECT_TRUE(opens[0].hasSink);
  // Filtered to these two calls, the log shows the open and then the probe, each made once and in
  // that order.
  EXPECT_EQ(callsOf({"lan_search_open", "lan_search_probe"}),
            (std::vector<std::string>{"lan_search_open", "lan_search_probe"}));
  EXPECT_NE(lanPage->lan_handle(), nullptr);
  EXPECT_EQ(lanPage->searchBar->placeholder(), "名称/sn号");
  // The search bar sits in the table's header view rather than above the table.
  EXPECT_EQ(lanPage->tableView->tableHeaderView(), lanPage->searchBar);
}

TEST_F(lan, search_AFailedOpenLeavesTheListEmptyWithoutAProbe) {
  // The scripted open returns an error code, so the page keeps no handle and never sends a probe.
  fake->script("lan_search_open", {0x40b0000d});
  showLanPage();
  EXPECT_EQ(lanPage->lan_handle(), nullptr);
  EXPECT_EQ(fake->count("lan_search_probe"), 0);
  // answer() returns the number of sinks the reply reached: 0 shows that the failed open
  // registered none.
  EXPECT_EQ(answer(lanAnswer("SIM0001", "10.0.0.2", "Hall")), 0);
  EXPECT_TRUE(lanPage->deviceByLAN().empty());
  EXPECT_TRUE(fake->misuse().empty());
}

TEST_F(lan, rows_ARepeatedAnswerIsOneRowAChangedAnswerANewOne) {
  showLanPage();
  const auto hall = lanAnswer("SIM0001", "10.0.0.2", "Hall");
  // A single sink takes the first answer, and it becomes one row.
  ASSERT_EQ(answer(hall), 1);
  answer(hall);
  answer(hall);
  ASSERT_EQ(lanPage->deviceByLAN().size(), 1u);
  // A row holds the serial, address, port as text, name, channel count and channel-name text
  // (empty here).
  EXPECT_EQ(lanPage->deviceByLAN()[0],
            PlistValue::array({PlistValue::string("SIM0001"), PlistValue::string("10.0.0.2"),
                               PlistValue::string("8000"), PlistValue::string("Hall"),
                               PlistValue::integer(1), PlistValue::string("")}));
  // Another address, name or channel list is another row.
  answer(lanAnswer("SIM0001", "10.0.0.3", "Hall"));
  // Same serial and address as the row before, but another name, so it is another row.
  answer(lanAnswer("SIM0001", "10.0.0.3", "Hall 2"));
  answer(lanAnswer("SIM0001", "10.0.0.3", "Hall 2", 1, "1:Door"));
  answer(lanAnswer("SIM0009", "10.0.0.9", "Yard NVR", 4, "1:A,2:B,3:C,4:D", 80));
  // Three of the four answers change something, and the new serial adds a fourth, which makes five
  // rows.
  EXPECT_EQ(lanPage->deviceByLAN().size(), 5u);
  EXPECT_EQ(shownRows(lanPage->tableView),
            (std::vector<std::string>{"Hall", "Hall", "Hall 2", "Hall 2", "Yard NVR"}));
  auto camera = lanPage->tableView->cellForRowAtIndexPath({0, 0});
  // Row 4 is the four-channel "Yard NVR", which gets the recorder icon; the single-channel rows
  // get the camera icon.
  auto recorder = lanPage->tableView->cellForRowAtIndexPath({0, 4});
  ASSERT_TRUE(camera && recorder);
  EXPECT_EQ(camera->imageView()->image()->name(), kLanCameraIcon);
  EXPECT_EQ(recorder->imageView()->image()->name(), kLanRecorderIcon);
  EXPECT_EQ(camera->reuseIdentifier(), "kLANDevice");
  // The port given as 80 is stored as the text "80".
  EXPECT_EQ(lanPage->deviceByLAN()[4].at(kLanPort).asString(), "80");
}

TEST_F(lan, rows_ReloadedRowsKeepTheirNamesAndIcons) {
  showLanPage();
  // Each answer reloads the list, which is drawn again as the screen is.
  auto send = [&](const _LAN_DEVICE_SEARCH_RES& r) {
    answer(r);
    // Reading the visible rows draws the list again after each reload, so reused cells are checked
    // the way the screen uses them.
    lanPage->tableView->visibleRows();
  };
  send(lanAnswer("SIM0001", "10.0.0.2", "Hall"));
  send(lanAnswer("SIM0002", "10.0.0.3", "Yard"));
  send(lanAnswer("SIM0003", "10.0.0.4", "Gate", 4, "1:A,2:B,3:C,4:D"));
  // Re-sent answers reload the list with the cells reused.
  send(lanAnswer("SIM0001", "10.0.0.2", "Hall"));
  send(lanAnswer("SIM0002", "10.0.0.3", "Yard"));
  const auto rows = lanPage->tableView->visibleRows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& [path, cell] : rows) {
    // Reused cells still hold their label and image inside the content view.
    EXPECT_EQ(cell->textLabel()->superview(), cell->contentView()) << path.row;
    EXPECT_EQ(cell->imageView()->superview(), cell->contentView()) << path.row;
  }
  // What the user sees: every row named.
  const std::string screen = h.screen();
  // The screen dump quotes each label's text, so each name is searched for between quotes.
  for (const std::string name : {"Hall", "Yard", "Gate"})
    EXPECT_NE(screen.find("\"" + name + "\""), std::string::npos) << name << "\n" << screen;
}

TEST_F(lan, rows_AnswersWithInvalidTextsOrAFailureAreDropped) {
  showLanPage();
  const std::string bad = "\xC3\x28";  // a lead byte without its follower
  struct Case {
    const char* what;
    _LAN_DEVICE_SEARCH_RES reply;
    int code;
  } cases[] = {
      {"serial number", lanAnswer("SIM" + bad, "10.0.0.2", "Hall"), 0},
      {"address", lanAnswer("SIM0001", "10.0.0." + bad, "Hall"), 0},
      {"name", lanAnswer("SIM0001", "10.0.0.2", "Hall" + bad), 0},
      {"channel names", lanAnswer("SIM0001", "10.0.0.2", "Hall", 2, "1:" + bad), 0},
      {"a parse failure", lanAnswer("SIM0001", "10.0.0.2", "Hall"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each reply still reaches the one sink, yet none of them adds a row.
    EXPECT_EQ(answer(c.reply, c.code), 1);
    EXPECT_TRUE(lanPage->deviceByLAN().empty());
  }
  // Texts that are valid UTF-8 (Chinese included) make a row.
  answer(lanAnswer("SIM0001", "10.0.0.2", "北门"));
  ASSERT_EQ(lanPage->deviceByLAN().size(), 1u);
  EXPECT_EQ(lanPage->deviceByLAN()[0].at(kLanName).asString(), "北门");
}

TEST_F(lan, open_OneChannelOpensThePlayerAtChannelZeroByAddress) {
  showLanPage();
  answer(lanAnswer("SIM0001", "10.0.0.2", "Hall"));
  answer(lanAnswer("SIM0002", "10.0.0.4", "Porch"));
  // Two rows are listed, and the first one is selected.
  h.selectRow(lanPage->tableView, 0);
  auto player = pushedPlayer();
  ASSERT_TRUE(player);
  EXPECT_FALSE(sheet());
  EXPECT_EQ(title(), "Hall");
  ASSERT_EQ(fake->deviceLogins().size(), 1u);
  const auto login = fake->deviceLogins()[0];
  // The login goes by address, port and serial, not by an account node.
  EXPECT_FALSE(login.byNode);
  EXPECT_EQ(login.ip, "10.0.0.2");
  EXPECT_EQ(login.port, 8000);
  EXPECT_EQ(login.sn, "SIM0001");
  ASSERT_EQ(fake->videoOpens().size(), 1u);
  // A device with one channel opens channel 0 straight away, with no sheet shown.
  EXPECT_EQ(fake->videoOpens()[0].channel, 0);
  EXPECT_EQ(lanPage->selectedDevice(), lanPage->deviceByLAN()[0]);
  // The table's selection is cleared once the player is open.
  EXPECT_FALSE(lanPage->tableView->indexPathForSelectedRow());
}

TEST_F(lan, open_FourChannelsAskForAChannelFirst) {
  showLanPage();
  answer(lanAnswer("SIM0009", "10.0.0.9", "Yard NVR", 4, "1:A,2:B,3:C,4:D"));
  h.selectRow(lanPage->tableView, 0);
  auto s = sheet();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title(), "Yard NVR");
  // Four channel buttons plus cancel make five.
  EXPECT_EQ(s->numberOfButtons(), 5);
  EXPECT_EQ(s->buttonTitleAtIndex(s->cancelButtonIndex()), "取消");
  std::vector<std::string> channels;
  // The cancel button is skipped wherever it sits, so only the channel titles remain.
  for (int64_t i = 0; i < s->numberOfButtons(); ++i)
    if (i != s->cancelButtonIndex()) channels.push_back(s->buttonTitleAtIndex(i));
  EXPECT_EQ(channels, (std::vector<std::string>{"A", "B", "C", "D"}));
  // Nothing is pushed until a channel is picked.
  EXPECT_EQ(app->navigationControllerLogin()->topViewController(), lanPage);
  // Cancel opens nothing.
  h.tap("取消");
  EXPECT_EQ(app->navigationControllerLogin()->topViewController(), lanPage);
  EXPECT_TRUE(fake->deviceLogins().empty());
}

TEST_F(lan, open_AChosenChannelOpensWithItsNameAsTitle) {
  showLanPage();
  answer(lanAnswer("SIM0009", "10.0.0.9", "Yard NVR", 2, "1:Door,2:Yard"));
  h.selectRow(lanPage->tableView, 0);
  // "Yard" is the second item, "2:Yard", so it opens channel 1.
  h.tap("Yard");
  auto player = pushedPlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(title(), "Yard");
  // The chosen channel's name replaces the name in the selected device only.
  EXPECT_EQ(lanPage->selectedDevice().at(kLanName).asString(), "Yard");
  // The list keeps the device's own name.
  EXPECT_EQ(lanPage->deviceByLAN()[0].at(kLanName).asString(), "Yard NVR");
  ASSERT_EQ(fake->videoOpens().size(), 1u);
  EXPECT_EQ(fake->videoOpens()[0].channel, 1);
  EXPECT_EQ(fake->deviceLogins().at(0).ip, "10.0.0.9");
}

TEST_F(lan, open_ShortChannelItemsUseTheDisplayName) {
  showLanPage();
  // "1:Door" shows "Door", "X" has no colon and falls back to the device name, and "3:" leaves an
  // empty title.
  answer(lanAnswer("SIM0009", "10.0.0.9", "Yard NVR", 3, "1:Door,X,3:"));
  h.selectRow(lanPage->tableView, 0);
  auto s = sheet();
  ASSERT_TRUE(s);
  std::vector<std::string> channels;
  // Starts at 1, taking cancel as button 0; the three titles read back confirm this.
  for (int64_t i = 1; i < s->numberOfButtons(); ++i) channels.push_back(s->buttonTitleAtIndex(i));
  EXPECT_EQ(channels, (std::vector<std::string>{"Door", "Yard NVR", ""}));
  // The short item is channel 1, shown under the device's name.
  lanPage->clickedButtonAtIndex(*s, 2);
  h.settle();
  auto player = pushedPlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(lanPage->selectedDevice().at(kLanName).asString(), "Yard NVR");
  EXPECT_EQ(fake->videoOpens().at(0).channel, 1);
  EXPECT_EQ(title(), "Yard NVR");
}

TEST_F(lan, filter_MatchesNameOrSerialCaseSensitively) {
  showLanPage();
  answer(lanAnswer("SIMab01", "10.0.0.2", "Hall"));
  answer(lanAnswer("XYZ0002", "10.0.0.3", "Shop sim"));
  answer(lanAnswer("QQQ0003", "10.0.0.4", "Porch"));
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"SIM", {"Hall"}},
      {"sim", {"Shop sim"}},
      {"ab0", {"Hall"}},
      {"AB0", {}},
      {"o", {"Shop sim", "Porch"}},
      {"0003", {"Porch"}},
      {"", {"Hall", "Shop sim", "Porch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The scope argument is left empty.
    lanPage->filterContentForSearchText(c.text, "");
    std::vector<std::string> got;
    for (auto& row : lanPage->resultsData()) got.push_back(row.at(kLanName).asString());
    EXPECT_EQ(got, c.names);
  }
  // Typed into the bar, the results list shows the matches.
  ASSERT_TRUE(lanPage->searchBar->beginEditing());
  h.settle();
  // Editing moves the table up to y 20.
  EXPECT_EQ(lanPage->tableView->frame().y, 20);
  lanPage->searchBar->typeText("SIM");
  h.settle();
  auto results = lanPage->searchDisplayController->searchResultsTableView();
  EXPECT_EQ(shownRows(results), (std::vector<std::string>{"Hall"}));
  EXPECT_EQ(results->frame().y, 20);
  ASSERT_TRUE(lanPage->searchBar->cancelButton());
  EXPECT_EQ(lanPage->searchBar->cancelButton()->titleForState(UIControlStateNormal), "取消");
  // A row of the results opens that device.
  h.selectRow(results, 0);
  ASSERT_TRUE(pushedPlayer());
  EXPECT_EQ(fake->deviceLogins().at(0).sn, "SIMab01");
}

TEST_F(lan, life_LeavingClosesTheSearchAndComingBackShowsTheOldRows) {
  showLanPage();
  answer(lanAnswer("SIM0001", "10.0.0.2", "Hall"));
  h.selectRow(lanPage->tableView, 0);
  ASSERT_TRUE(pushedPlayer());
  // Pushing the player took the list off screen, which closed the search once.
  EXPECT_EQ(fake->count("lan_search_close"), 1);
  EXPECT_EQ(fake->openLanSearches(), 0);
  EXPECT_EQ(lanPage->lan_handle(), nullptr);
  // Once the search is closed, an answer reaches no sink.
  EXPECT_EQ(answer(lanAnswer("SIM0002", "10.0.0.4", "Porch")), 0);
  // Back from the player: the old rows, no new search.
  closeNow();
  app->navigationControllerLogin()->popViewControllerAnimated(false);
  h.settle();
  // Drops the fixture's reference to the player popped just before.
  page.reset();
  ASSERT_EQ(app->navigationControllerLogin()->topViewController(), lanPage);
  EXPECT_EQ(shownRows(lanPage->tableView), (std::vector<std::string>{"Hall"}));
  // Showing the page again opens no new search: there is still only the first open.
  EXPECT_EQ(fake->lanOpens().size(), 1u);
  EXPECT_EQ(fake->openLanSearches(), 0);
}

TEST_F(lan, life_AnAnswerStillOnItsWayWhenThePageLeavesIsDropped) {
  showLanPage();
  answer(lanAnswer("SIM0001", "10.0.0.2", "Hall"));
  // Handed over by the SDK, but the page goes before the main thread takes it.
  ASSERT_EQ(fake->lanReply(lanAnswer("SIM0002", "10.0.0.4", "Porch")), 1);
  app->navigationControllerLogin()->popViewControllerAnimated(false);
  h.settle();
  EXPECT_EQ(fake->openLanSearches(), 0);
  // Only "Hall" remains: the Porch answer still queued when the page left added no row.
  ASSERT_EQ(lanPage->deviceByLAN().size(), 1u);
  EXPECT_EQ(lanPage->deviceByLAN()[0].at(kLanName).asString(), "Hall");
}

TEST_F(lan, life_APageDroppedWhileSearchingStillClosesTheSearch) {
  // Loaded, never shown, then let go: no disappearance closes the search.
  auto dropped = std::make_shared<QVLANDeviceController>();
  // Loading the view opens a search without the page ever appearing, as the count of 1 confirms.
  dropped->view();
  h.settle();
  ASSERT_EQ(fake->openLanSearches(), 1);
  std::weak_ptr<QVLANDeviceController> weak = dropped;
  dropped.reset();
  h.settle();
  // The close runs on a background thread of its own, started by the
  // page's destructor, which may run on whichever thread let the page go
  // last: join until that thread has come and gone.
  for (int i = 0; i < 500 && fake->openLanSearches() != 0; ++i) {
    ASSERT_TRUE(platform_test::joinAllThreads(kEventWaitSeconds));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(fake->openLanSearches(), 0);
  // After the close, a late reply reaches no sink.
  EXPECT_EQ(fake->lanReply(lanAnswer("SIM0001", "10.0.0.2", "Hall")), 0);
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// The only way off the page, and the Wi-Fi button, can be seen.
TEST_F(lan, controls_EveryButtonShowsATitleOrAPicture) {
  auto page = showLanPage();
  // bareButtons lists the buttons that have neither a title nor a picture, so an empty list means
  // there are none.
  EXPECT_EQ(bareButtons(page->view()), std::vector<std::string>{});
  ASSERT_TRUE(page->btnBack && page->btnBack->currentImage());
  // The back button is drawn by its image rather than by a title.
  EXPECT_EQ(page->btnBack->currentImage()->name(), "camera list_title_back_nor.png");
}

}  // namespace
}  // namespace app_test
