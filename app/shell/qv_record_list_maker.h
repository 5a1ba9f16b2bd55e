// The recordings page the More tab opens. The device pages make it; the app
// installs their maker at start.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/view.h"

constexpr const char* kRecordListPageNib = "QVRecordListViewController";

using QVRecordListMaker = std::function<std::shared_ptr<UIViewController>(int64_t deviceActor)>;

void setRecordListMaker(QVRecordListMaker maker);
// The page for the user's rights mask; without a maker, an empty page of
// its interface file.
std::shared_ptr<UIViewController> makeRecordList(int64_t deviceActor);
