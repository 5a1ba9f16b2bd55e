// The main job's road: steps a user takes, checked after every loop turn.
//   wait "text" SECONDS   until the screen shows the text
//   gone "text" SECONDS   until the screen no longer shows the text
//   enabled TARGET SECONDS  until the target can be tapped: a control on
//                         screen and enabled
//   ended "name" SECONDS  until no thread of the app by that name runs
//                         (background work that shows nothing when done)
//   sleep SECONDS         for steps where the time itself is the point
//   expect "text"         the screen shows it now
//   tap "title" | tap @outlet
//   type @outlet TEXT
//   row "text"
//   first @outlet         the top row of the table
//   hold "title" SECONDS  touch down, wait, touch up
//   background | foreground
//   png NAME              the screen's video picture as NAME.png in the app
//                         root, once the video view has shown one (a view
//                         cleared to black shows none); while the GL
//                         driver loads it waits for the load first
//   pull @outlet          the table pulled down past its refresh header's
//                         trigger and let go
//   picture @outlet NAME  the picture the image view loaded (not its
//                         placeholder) as NAME.png in the app root, once
//                         it has arrived
//   open NAME             a page the app registered under NAME, opened
//                         directly (for pages whose way in is not built yet)
//   pullup @outlet        the table pulled up past its refresh footer's
//                         trigger and let go (the next page of a list)
//   delete "text"         the row showing the text swiped and its Delete
//                         tapped
//   platform WHAT         the simulated platform's link from here on, sent
//                         to the peers' control (--peers-control FIFO):
//                         silent, answer, or a reply delay in ms; passes
//                         once the peers confirm they applied it (in the
//                         FIFO's name with ".applied"), fails past
//                         --peers-wait seconds (10)
// The runner's bounds that tests shorten: --picture-wait SECONDS (how long
// a picture step waits for its picture once the GL driver has loaded, 15)
// and --peers-wait SECONDS (how long a platform step waits for the peers'
// confirmation, 10).
// Lines starting with # are comments. In "quoted text", \" stands for a
// quote and \\ for a backslash, as the screen writes them in texts.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gles/eagl.h"
#include "platform/ui/view.h"

namespace platform_test {

struct RoadStep {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
};

struct RoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws RoadError naming the line of an unknown or malformed step.
std::vector<RoadStep> parseRoad(const std::string& text);

// The screen the main job prints: "Page (file)" and the view lines.
std::string currentScreen();

// The last picture of the front-most visible video view in the window;
// empty when there is none or it has shown nothing yet.
EAGLPixels screenVideoPicture(UIWindow& window);

// Why a tap on the target would be refused now ("not found", "hidden",
// "disabled", ...); empty when a user could tap it.
std::string tapRefusal(UIWindow& window, const std::string& target);

// Whether a picture is all black (or empty): what a video view shows once
// cleared, before a stream's first picture.
bool blankPicture(const EAGLPixels& picture);

// What the road's "open NAME" step runs on the main thread; false when the
// page cannot be opened (the road then fails).
void registerRoadOpener(const std::string& name, std::function<bool()> open);

}  // namespace platform_test
