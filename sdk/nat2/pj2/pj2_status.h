// Status codes of the event-loop layer under the traversal code. 0 is
// success; a system error travels as its errno value (compare against the
// errno names, never numbers); the layer's own codes lie above them.
#pragma once
#include <string>

namespace pj2 {

using status_t = int;

constexpr status_t PJ2_SUCCESS = 0;
// Above every errno value.
constexpr status_t PJ2_ERRNO_END = 100000;
// The operation was started; its completion arrives through a callback.
constexpr status_t PJ2_EPENDING = 100001;
// The peer closed the stream.
constexpr status_t PJ2_EEOF = 100002;
// A missing or malformed argument.
constexpr status_t PJ2_EINVAL = 100003;
// A table (descriptors, timers) is full.
constexpr status_t PJ2_ETOOMANY = 100004;
// The timer entry is already scheduled.
constexpr status_t PJ2_EEXISTS = 100005;
// The object is closed.
constexpr status_t PJ2_ECLOSED = 100006;

// The last system error of the calling thread as a status.
status_t last_error();
// Readable text of a status.
std::string strerror(status_t status);

}  // namespace pj2
