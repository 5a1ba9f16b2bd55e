// The store-patrol tab lives with the patrol pages, above the shell: the
// app's main tells the shell how to make it.
#pragma once
#include <functional>
#include <memory>

#include "platform/ui/view.h"

using QVShopRoundPageMaker = std::function<std::shared_ptr<UIViewController>()>;

void setShopRoundPageMaker(QVShopRoundPageMaker maker);
// The patrol tab; an empty page of its interface file when no maker is set.
std::shared_ptr<UIViewController> makeShopRoundPage();
