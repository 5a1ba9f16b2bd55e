// Placeholders of the operation groups still to be built: such an
// operation completes at once (on the completion's strand when it has one)
// with SVC_ERR_NOT_BUILT and the empty values of its other results, and
// sends nothing. A group's file drops its use when the group is built.
#pragma once
#include <cstdint>

#include "sdk/runtime/callback.h"

constexpr uint32_t SVC_ERR_NOT_BUILT = 0x408000FEu;

template <class... A>
void complete_not_built(callback_m* cb, A... rest) {
  bas::callback<void(int, A...)>{cb}(static_cast<int>(SVC_ERR_NOT_BUILT), rest...);
}
