/*
 * Builds the people counting page. An installed maker is tried first, and the default
 * QVPedestrianCountingController is used when no maker is installed.
 */
#include "app/shell/qv_people_counting_page.h"

#include "app/shell/installed_maker.h"
#include "app/shell/qv_later_pages.h"

namespace {
InstalledMaker<QVPeopleCountingPageMaker>& maker() {
  static InstalledMaker<QVPeopleCountingPageMaker> m;
  return m;
}
}  // namespace

void setPeopleCountingPageMaker(QVPeopleCountingPageMaker m) { maker().install(std::move(m)); }

std::shared_ptr<UIViewController> makePeopleCountingPage() {
  // A maker that returns null also falls through to the default page.
  if (auto m = maker().get())
    if (auto page = m()) return page;
  return std::make_shared<later_pages::QVPedestrianCountingController>(
      "QVPedestrianCountingController");
}
