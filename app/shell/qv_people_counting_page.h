// The people-counting page lives with the patrol pages, above the shell:
// the app's main tells the More tab how to make it.
#pragma once
#include <functional>
#include <memory>

#include "platform/ui/view.h"

using QVPeopleCountingPageMaker = std::function<std::shared_ptr<UIViewController>()>;

void setPeopleCountingPageMaker(QVPeopleCountingPageMaker maker);
// The page; an empty page of its interface file when no maker is set.
std::shared_ptr<UIViewController> makePeopleCountingPage();
