// Listening socket on 127.0.0.1, on an ephemeral port unless one is asked, plus the self-pipe
// that wakes a simulated peer's poll loop; shared by the simulated peers.
#pragma once
#include <cstdint>

namespace qvsim {

// On success stores the listening descriptor, its port and the wake pipe and
// returns true; on failure closes whatever it opened and returns false.
bool open_loopback_listener(int* listen_fd, uint16_t* port, int wake_fd[2], uint16_t want = 0);

}  // namespace qvsim
