// The messages tab's page as the sign-in page makes it. The app's entry
// installs the maker of the alarm page; without one the tab is an empty
// page that keeps the rights mask.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/view.h"

using QVMessagesPageMaker = std::function<std::shared_ptr<UIViewController>(int64_t deviceActor)>;

void setMessagesPageMaker(QVMessagesPageMaker maker);
std::shared_ptr<UIViewController> makeMessagesPage(int64_t deviceActor);
