// The SDK's console messages all pass through here, so tests can capture them.
// Without a sink they go to standard error, never into the host's stdout.
#pragma once
#include <functional>
#include <string>

void bio_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces where messages go (nullptr: back to standard error). Returns the
// previous sink once no call is inside it any more. The sink is called
// without any lock held: it may log itself, and calls from several threads
// may overlap.
using bio_log_sink_t = std::function<void(const std::string&)>;
bio_log_sink_t bio_set_log_sink(bio_log_sink_t sink);
