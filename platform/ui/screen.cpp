#include "platform/ui/screen.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/ui/tab_bar.h"

std::string pageClassName(const UIViewController& page) {
  const char* mangled = typeid(page).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

namespace {
// The page a user sees of `vc`: what it presents, else its navigation top,
// else its selected tab.
std::shared_ptr<UIViewController> shownPage(std::shared_ptr<UIViewController> vc) {
  while (vc) {
    if (auto modal = vc->presentedViewController()) {
      vc = modal;
    } else if (auto nav = std::dynamic_pointer_cast<UINavigationController>(vc);
               nav && nav->topViewController()) {
      vc = nav->topViewController();
    } else if (auto tab = std::dynamic_pointer_cast<UITabBarController>(vc);
               tab && tab->selectedViewController()) {
      vc = tab->selectedViewController();
    } else {
      break;
    }
  }
  return vc;
}

bool isContainer(const UIViewController& vc) {
  return dynamic_cast<const UINavigationController*>(&vc) ||
         dynamic_cast<const UITabBarController*>(&vc);
}
}  // namespace

std::shared_ptr<UIViewController> screenPage(const UIWindow& window) {
  return shownPage(window.rootViewController());
}

std::string screenPageTitle(const UIWindow* window) {
  auto page = window ? screenPage(*window) : nullptr;
  if (!page) return "no page";
  std::string s = pageClassName(*page);
  if (!page->nibName().empty()) s += " (" + page->nibName() + ")";
  return s;
}

namespace {

void walk(UIView& v, int depth, std::string& out) {
  if (v.isHidden() || v.alpha() <= 0) return;
  // Children first: a table renders its rows here, which its details count.
  const auto kids = v.screenSubviews();
  std::string line;
  if (auto page = v.viewController()) {
    // A navigation or tab controller's view only holds its shown page's view.
    if (!isContainer(*page)) {
      line = "page " + pageClassName(*page);
      if (!page->nibName().empty()) line += " (" + page->nibName() + ")";
    }
  } else {
    const std::string details = v.screenDetails();
    const std::string kind = v.kind();
    if (kind != "view" || !v.outletName().empty() || !details.empty()) {
      line = kind;
      if (!v.outletName().empty()) line += " @" + v.outletName();
      if (!details.empty()) line += " " + details;
    }
  }
  if (!line.empty()) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + line + "\n";
    ++depth;
  }
  for (auto& k : kids) walk(*k, depth, out);
}

}  // namespace

std::string screenLines(UIWindow& window) {
  std::string out;
  if (window.isHidden()) return out;
  // A modal page took the place of the page it covers, so the window's views
  // are what shows; dialogs and overlays above it stay.
  for (auto& v : window.screenSubviews()) walk(*v, 0, out);
  return out;
}
