// The app's pages behind the makers that let a page open another without
// depending on it: the sign-in page's device tab and the device pages' live
// player. The app installs them once at start.
#pragma once

void installAppPages();
