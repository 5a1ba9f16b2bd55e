#include "platform/ui/screen.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

std::string pageClassName(const UIViewController& page) {
  const char* mangled = typeid(page).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::shared_ptr<UIViewController> screenPage(const UIWindow& window) {
  auto root = window.rootViewController();
  if (root)
    while (auto modal = root->presentedViewController()) root = modal;
  if (auto nav = std::dynamic_pointer_cast<UINavigationController>(root))
    if (auto top = nav->topViewController()) return top;
  return root;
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
    // A navigation controller's view only holds its top page's view.
    if (!std::dynamic_pointer_cast<UINavigationController>(page)) {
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
  for (auto& v : window.screenSubviews()) walk(*v, 0, out);
  return out;
}
