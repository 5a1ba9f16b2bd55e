// The app's pages behind the makers that let a page open another without
// depending on it: the sign-in page's device tab, the device pages' live
// player and the More tab's recordings page. The app installs them once at start.
#pragma once

void installAppPages();
