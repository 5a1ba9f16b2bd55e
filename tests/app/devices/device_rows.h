// Rows of the device tab by the names they show.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/devices/qv_expand_view_controller.h"

namespace app_test {

// The index of the shown row with that name; -1 (and a failure) when none.
inline int shownRowOf(const QVExpandViewController& page, const std::string& name) {
  const auto& rows = page.displayArray();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->nodeObjectName() == name) return static_cast<int>(i);
  ADD_FAILURE() << name << " not shown";
  return -1;
}

}  // namespace app_test
