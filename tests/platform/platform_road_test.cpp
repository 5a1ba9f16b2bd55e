// The main job's road: its steps as read from a road file, and the video
// picture its picture step saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/harness/harness.h"
#include "platform/harness/road.h"
#include "tests/support/gl_target.h"
#include "tests/support/test_support.h"

namespace {

using platform_test::parseRoad;
using platform_test::RoadError;

// The comment line and the blank line give no step, so eleven lines of text make nine steps;
// leading spaces are dropped, and a quoted word keeps its spaces and non-ASCII letters as one
// argument.
TEST(Road, StepsWithQuotedWordsAndComments) {
  const auto steps = parseRoad(
      "# sign in\n"
      "wait \"设备\" 30\n"
      "\n"
      "  type @textName demo\n"
      "tap \"登录\"\n"
      "row \"Camera 1\"\n"
      "sleep 0.5\n"
      "background\n"
      "png live\n"
      "hold \"说\" 2\n"
      "gone \"(badge 信息)\" 10\n");
  ASSERT_EQ(steps.size(), 9u);
  EXPECT_EQ(steps[7].args, (std::vector<std::string>{"说", "2"}));
  EXPECT_EQ(steps[8].args, (std::vector<std::string>{"(badge 信息)", "10"}));
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].verb, "wait");
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"设备", "30"}));
  EXPECT_EQ(steps[1].args, (std::vector<std::string>{"@textName", "demo"}));
  EXPECT_EQ(steps[3].args, std::vector<std::string>{"Camera 1"});
  EXPECT_EQ(steps[5].verb, "background");
  EXPECT_TRUE(steps[5].args.empty());
  EXPECT_EQ(steps[6].verb, "png");
  EXPECT_EQ(steps[6].args, std::vector<std::string>{"live"});
  EXPECT_EQ(steps[7].verb, "hold");
  EXPECT_EQ(steps[8].verb, "gone");
}

TEST(Road, PictureAndPullSteps) {
  const auto steps = parseRoad("picture @cellDevImage alarm\npull @expandTableView\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].verb, "picture");
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"@cellDevImage", "alarm"}));
  EXPECT_EQ(steps[1].verb, "pull");
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"@expandTableView"});
}

// Platform steps keep their argument as text, whether a delay in milliseconds or one of the words
// silent and answer.
TEST(Road, PagingDeletingAndPlatformSteps) {
  const auto steps = parseRoad(
      "pullup @alarmInfoTableView\ndelete \"Front door\"\nplatform 300\n"
      "platform silent\nplatform answer\n");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].verb, "pullup");
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"@alarmInfoTableView"});
  EXPECT_EQ(steps[1].verb, "delete");
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"Front door"});
  EXPECT_EQ(steps[2].verb, "platform");
  EXPECT_EQ(steps[2].args, std::vector<std::string>{"300"});
  EXPECT_EQ(steps[3].args, std::vector<std::string>{"silent"});
  EXPECT_EQ(steps[4].args, std::vector<std::string>{"answer"});
}

TEST(Road, PushSteps) {
  // Eight hexadecimal digits in mixed case pass as a token; a quoted client id stays one argument.
  const auto steps = parseRoad("token AB12cd34\nclientid \"client 7\"\npush alarm.plist\n");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"AB12cd34"});
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"client 7"});
  EXPECT_EQ(steps[2].verb, "push");
  EXPECT_EQ(steps[2].args, std::vector<std::string>{"alarm.plist"});
}

TEST(Road, WaitingForStatesAndQuotesInTexts) {
  const auto steps = parseRoad(
      "enabled @saveShopRoundBtn 30\n"
      "ended \"talk close\" 10\n"
      "gone \"@labDayflowWifi \\\"0B\\\"\" 30\n"
      "wait \"a\\\\b\" 5\n");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].verb, "enabled");
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"@saveShopRoundBtn", "30"}));
  EXPECT_EQ(steps[1].verb, "ended");
  EXPECT_EQ(steps[1].args, (std::vector<std::string>{"talk close", "10"}));
  // Inside quotes, a backslash before a quote keeps the quote as text: the road text
  // "@labDayflowWifi \"0B\"" gives the argument @labDayflowWifi "0B".
  EXPECT_EQ(steps[2].args, (std::vector<std::string>{"@labDayflowWifi \"0B\"", "30"}));
  // A doubled backslash gives one: the road text "a\\b" gives a\b.
  EXPECT_EQ(steps[3].args, (std::vector<std::string>{"a\\b", "5"}));
}

// tapRefusal gives an empty text when the outlet can be tapped, else the reason; each state is set
// and undone in turn, so only one reason applies at a time.
TEST(Road, TapRefusalNamesWhatStopsATap) {
  platform_test::Harness h;
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  window->makeKeyAndVisible();
  auto button = std::make_shared<UIButton>(CGRect{10, 10, 100, 40});
  button->setOutletName("saveBtn");
  auto label = std::make_shared<UILabel>(CGRect{10, 60, 100, 40});
  label->setOutletName("caption");
  window->addSubview(button);
  window->addSubview(label);
  using platform_test::tapRefusal;
  EXPECT_EQ(tapRefusal(*window, "@saveBtn"), "");
  button->setEnabled(false);
  EXPECT_EQ(tapRefusal(*window, "@saveBtn"), "disabled");
  button->setEnabled(true);
  button->setHidden(true);
  EXPECT_EQ(tapRefusal(*window, "@saveBtn"), "hidden");
  button->setHidden(false);
  EXPECT_EQ(tapRefusal(*window, "@caption"), "not a control");
  EXPECT_EQ(tapRefusal(*window, "@nothing"), "not found");
  // With every state undone the button is tappable again, so the answer follows the view's present
  // state.
  EXPECT_EQ(tapRefusal(*window, "@saveBtn"), "");
}

// blankPicture counts a picture with no pixels, and one whose colour channels are all zero, as no
// picture; alpha is not looked at.
TEST(Road, ABlackPictureIsNoPicture) {
  using platform_test::blankPicture;
  EAGLPixels p;
  EXPECT_TRUE(blankPicture(p));
  p.width = 3;
  p.height = 2;
  p.rgba.assign(3 * 2 * 4, 0);
  for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;  // opaque black
  EXPECT_TRUE(blankPicture(p));
  for (int channel = 0; channel < 3; ++channel) {
    EAGLPixels one = p;
    // In a 3 x 2 picture the last pixel, row 1 column 2, starts at byte (1*3+2)*4 = 20; bytes 20
    // to 22 are its red, green and blue, and a 1 in any of them is enough.
    one.rgba[(1 * 3 + 2) * 4 + static_cast<size_t>(channel)] = 1;  // the last pixel
    EXPECT_FALSE(blankPicture(one)) << channel;
  }
}

// Each text must throw a RoadError whose message holds the expected words; any text that parses is
// a failure.
TEST(Road, MalformedStepsNameTheirLine) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"jump 3", "road line 1: unknown step"},
      {"wait \"x\"", "takes 2 arguments"},
      {"\nwait \"x\" soon", "road line 2: seconds expected"},
      {"gone \"x\" later", "road line 1: seconds expected"},
      {"gone \"x\"", "takes 2 arguments"},
      {"tap \"unclosed", "unclosed quote"},
      {"type textName demo", "type takes an @outlet"},
      {"background now", "takes 0 arguments"},
      {"png", "takes 1 arguments"},
      {"png ../live", "png takes a plain file name"},
      {"png out/live", "png takes a plain file name"},
      {"png .live", "png takes a plain file name"},
      {"token abc", "token takes an even number of hexadecimal digits"},
      {"token ab1g", "token takes an even number of hexadecimal digits"},
      {"push", "takes 1 arguments"},
      {"hold \"说\"", "takes 2 arguments"},
      {"first", "takes 1 arguments"},
      {"hold \"说\" long", "seconds expected"},
      {"picture cellDevImage alarm", "picture takes an @outlet and a plain file name"},
      {"picture @cellDevImage ../alarm", "picture takes an @outlet and a plain file name"},
      {"picture @cellDevImage", "takes 2 arguments"},
      {"pull expandTableView", "pull takes an @outlet"},
      {"pullup alarmInfoTableView", "pullup takes an @outlet"},
      {"delete", "takes 1 arguments"},
      {"platform slow", "platform takes silent, answer or a delay in ms"},
      {"platform -1", "platform takes silent, answer or a delay in ms"},
      {"platform 1234567", "platform takes silent, answer or a delay in ms"},
      {"enabled @saveBtn", "takes 2 arguments"},
      {"enabled @saveBtn soon", "seconds expected"},
      {"ended \"talk close\" later", "seconds expected"},
      {"wait \"x\\\" 3", "unclosed quote"},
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

// A video view drawing into a target of its own in one colour.
class ColourView : public UIView, public EAGLDrawingView {
 public:
  // The view's frame is the target's size, so the saved picture's width and height follow w and h.
  ColourView(int w, int h) : UIView(CGRect{0, 0, double(w), double(h)}), target(w, h) {}
  // The picture code reads the video view through this layer.
  const CAEAGLLayer& drawingLayer() const override { return target.layer(); }
  // The target's context is made current first, since the clear goes to whichever context is
  // current; true when presenting gave pixels.
  bool present(float r, float g, float b) {
    EAGLContext::setCurrentContext(target.context());
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return !target.present().empty();
  }
  mutable qvtest::gl_target target;
};

// The front view sits in a holder added after the back view, so it is in front; hiding the holder
// hides the front view with it.
TEST(RoadPicture, TheFrontVisibleVideoViewIsSavedAsPng) {
  platform_test::Harness h;
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
  window->makeKeyAndVisible();
  auto back = std::make_shared<ColourView>(16, 8);
  auto front = std::make_shared<ColourView>(6, 4);
  QV_REQUIRE_GL(back->target);
  auto holder = std::make_shared<UIView>(CGRect{0, 0, 320, 480});
  window->addSubview(back);
  window->addSubview(holder);
  holder->addSubview(front);
  // Nothing shown yet: no picture.
  EXPECT_TRUE(platform_test::screenVideoPicture(*window).empty());
  // Back is presented red and 16 wide, front blue and 6 wide, so the width and colour tell which
  // view was taken.
  ASSERT_TRUE(back->present(1, 0, 0));
  ASSERT_TRUE(front->present(0, 0, 1));
  struct Case {
    bool frontHidden;
    int width;
    int red, blue;
  } const cases[] = {{false, 6, 0, 255}, {true, 16, 255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frontHidden);
    holder->setHidden(c.frontHidden);
    const EAGLPixels p = platform_test::screenVideoPicture(*window);
    ASSERT_EQ(p.width, c.width);
    EXPECT_EQ(p.at(0, 0)[0], c.red);
    EXPECT_EQ(p.at(0, 0)[2], c.blue);
  }
  // The file is a PNG of the picture's size.
  const std::string path = h.root() + "/live.png";
  // The holder is still hidden from the last case, so the file holds the back view's 16 x 8
  // picture.
  ASSERT_TRUE(writePNG(path, platform_test::screenVideoPicture(*window)));
  const std::string bytes = qvtest::read_text(path);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Bytes 16 to 23 are the IHDR chunk's width and height, four big-endian bytes each: 0x10 is 16
  // and 0x08 is 8.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x10\0\0\0\x08", 8));
  // A picture with no pixels writes no file and gives false.
  EXPECT_FALSE(writePNG(h.root() + "/empty.png", EAGLPixels{}));
}

// The simulated peers' side of a road's control FIFO, played by the test:
// it reads each line and confirms it (or not) as the row says.
enum class Confirms { theTag, nothing, anotherTag, anUnfinishedLine };

class FakePeers {
 public:
  // The old FIFO is removed and the confirmations file emptied, so each row starts afresh; if
  // mkfifo or open fails, fd_ stays -1, ok() is false and no thread starts.
  FakePeers(const std::string& dir, Confirms how)
      : fifo_(dir + "/peers.control"), applied_(fifo_ + ".applied"), how_(how) {
    ::unlink(fifo_.c_str());
    std::ofstream(applied_, std::ios::trunc).flush();
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
    // On Linux, opening a FIFO for reading and writing does not wait for a writer, and holding the
    // write end makes an empty read fail with EAGAIN instead of ending when the runner closes its
    // side.
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~FakePeers() { stop(); }
  bool ok() const { return fd_ >= 0; }
  const std::string& fifo() const { return fifo_; }
  // Ends the reading (after one last read) and gives the lines read.
  std::vector<std::string> stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
      readLines();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return lines_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms poll timeout bounds how long stopping_ can go unseen.
      if (::poll(&p, 1, 20) > 0) readLines();
    }
  }
  void readLines() {
    char buf[256];
    // Reads until the non-blocking descriptor has nothing left, when read gives -1.
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) pending_.append(buf, size_t(n));
    // Only whole lines are taken; bytes after the last newline wait in pending_ for the next read.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      lines_.push_back(line);
      // The tag is the text after the first space: "300 k1" gives "k1"; a line with no space gives
      // the whole line, since npos + 1 is 0.
      const std::string tag = line.substr(line.find(' ') + 1);
      // Opened per line in append mode, so each confirmation is closed, and so on disk, before the
      // next line is read.
      std::ofstream out(applied_, std::ios::app);
      switch (how_) {
        case Confirms::theTag:
          // An older tag's line comes before this one, so the runner must look past lines that are
          // not its own.
          out << "earlier-1\n" << tag << "\n";
          break;
        case Confirms::nothing:
          break;
        case Confirms::anotherTag:
          // Each of the three lines, "tag0", "xtag" and "tag ", holds the tag but none is exactly
          // it, so the runner must match the whole line.
          out << tag << "0\nx" << tag << "\n" << tag << " \n";
          break;
        case Confirms::anUnfinishedLine:
          // The tag with no newline: a line not yet whole.
          out << tag;
          break;
      }
    }
  }
  std::string fifo_, applied_;
  Confirms how_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::string pending_;
  std::vector<std::string> lines_;
};

// A platform step passes once the peers confirm its own line, and only
// then: the next step runs after it. Without that confirmation within its
// bound (none, another line's, a line not yet whole) the step fails and
// the road ends there.
TEST(RoadPlatformStep, PassesOnlyOnceThePeersConfirmItsLine) {
  struct Row {
    const char* name;
    Confirms how;
    bool passes;
  } const rows[] = {{"the_tag", Confirms::theTag, true},
                    {"nothing", Confirms::nothing, false},
                    {"another_tag", Confirms::anotherTag, false},
                    {"unfinished", Confirms::anUnfinishedLine, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = qvtest::output_dir(std::string("road_platform_") + r.name);
    const std::string road = dir + "/platform.road";
    std::ofstream(road) << "platform 300\nsleep 0\n";
    FakePeers peers(dir, r.how);
    ASSERT_TRUE(peers.ok());
    qvtest::piped_child child =
        qvtest::spawn_piped({STALL_HOST, "sleep", "0", "--root", dir, "--road", road,
                             "--peers-control", peers.fifo(), "--peers-wait", "0.5"});
    ASSERT_GT(child.pid, 0);
    std::string out;
    const int status = qvtest::finish_piped(child, &out);
    const std::vector<std::string> lines = peers.stop();
    // Exactly one line: the platform step writes once, and sleep 0 writes none.
    ASSERT_EQ(lines.size(), 1u) << out;
    // rfind at position 0 tests that the line starts with "300 "; the size check below leaves the
    // tag at least one character.
    EXPECT_EQ(lines[0].rfind("300 ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), 4u);
    EXPECT_EQ(status, r.passes ? 0 : 1) << out;
    EXPECT_EQ(out.find("road line 1 passed: platform 300") != std::string::npos, r.passes) << out;
    EXPECT_EQ(out.find("road line 2 passed: sleep 0") != std::string::npos, r.passes) << out;
    EXPECT_EQ(out.find("road line 1 (platform) failed: the simulated peers did not confirm "
                       "\"300\" within 0.5 s") != std::string::npos,
              !r.passes)
        << out;
  }
}

// A picture step asked while the GL driver loads waits for the load, however
// much longer than the picture's own wait the load takes, and then takes the
// picture the video view shows after it.
TEST(RoadPictureStep, WaitsForTheDriversLoadThenTakesThePicture) {
  const std::string dir = qvtest::output_dir("road_picture_step");
  const std::string road = dir + "/png.road", root = dir;
  // The old file is removed, so the file read below can only be this run's.
  std::filesystem::remove(root + "/live.png");
  std::ofstream(road) << "png live\n";
  const std::string err_path = dir + "/stderr.log";
  // The load is held five times as long as the wait for a picture; the
  // host waits for the load's end on its main thread, so without a stall
  // check.
  qvtest::piped_child child =
      qvtest::spawn_piped({STALL_HOST, "held-display", "1.5", "--root", root, "--road", road,
                           "--picture-wait", "0.3", "--stall-limit", "0"},
                          err_path);
  ASSERT_GT(child.pid, 0);
  std::string out;
  const int status = qvtest::finish_piped(child, &out);
  const std::string err = qvtest::read_text(err_path);
  // A host that reports no GL skips the test instead of failing it.
  if (err.find("no GL here") != std::string::npos) GTEST_SKIP() << err;
  EXPECT_EQ(status, 0) << out << err;
  EXPECT_NE(out.find("road line 1 passed: png live"), std::string::npos) << out;
  // The view's picture: 8 x 8.
  const std::string bytes = qvtest::read_text(root + "/live.png");
  ASSERT_GT(bytes.size(), 24u) << out;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Width and height 8 and 8, read from the IHDR chunk as in the test above.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x08\0\0\0\x08", 8));
}

}  // namespace
