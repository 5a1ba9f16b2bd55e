// The general command: a ready-made request body sent under the caller's
// operation name, the reply text handed back unread.
#include <cstring>

#include "sdk/service/websvc_session.h"

void ServiceImpl::common_command(const char* action, const char* body, callback_m* cb) {
  using done_t = bas::callback<void(char*, int)>;
  if (!action || !body) return done_t{cb}(nullptr, 0);
  // The engine owns the copy; the caller's buffer is free again at once.
  server->send_message(action, mem_strdup(body), continuation(&ServiceImpl::on_common_command, cb),
                       MSG_TYPE_CLIENT);
}

void ServiceImpl::on_common_command(int code, const char* text, callback_m* cb) {
  bas::callback<void(char*, int)> done(cb);
  if (code != 0 || !text) return done(nullptr, 0);
  // A copy nobody receives would never be freed.
  if (done.empty()) return;
  char* copy = mem_strdup(text);
  done(copy, static_cast<int>(std::strlen(copy)));
}
