/*
 * Hands one path result to its callback, calling it at once when no strand is attached and
 * otherwise posting a task to that strand.
 */
#include "sdk/connection/connect_path.h"

#include <optional>
#include <string>

void report_path(const path_done_t& done, int error, socket_r s, int type, int need_auth,
                 const char* text) {
  strand_r st = done.get_strand();
  if (st.empty()) {
    done.i_call(error, s, type, need_auth, text);
    return;
  }
  std::optional<std::string> copy;
  // Null text stays null in the posted call; otherwise the task reads its own copy.
  if (text) copy.emplace(text);
  bas::callback<void()> posted(
      [done, keep = retained<socket_r>(s), error, type, need_auth, copy = std::move(copy)] {
        done.i_call(error, keep.get(), type, need_auth, copy ? copy->c_str() : nullptr);
      });
  st.post(posted.get());
}
