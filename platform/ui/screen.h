// The screen as text: the page on screen, then one line per visible view in
// tree order, indented by depth: kind, @outlet, what it shows and its
// states. A page's view is listed as "page Class (interface file)"; plain
// containers without outlet or content are not listed, their contents are.
#pragma once
#include <memory>
#include <string>

#include "platform/ui/view.h"

// The class of a page as the screen names it (without namespaces).
std::string pageClassName(const UIViewController& page);
// The page on screen: the window's root page, or the top of its navigation
// stack.
std::shared_ptr<UIViewController> screenPage(const UIWindow& window);
// "Class (file)" of the page on screen, "no page" when there is none.
std::string screenPageTitle(const UIWindow* window);
// The view lines below the header.
std::string screenLines(UIWindow& window);
