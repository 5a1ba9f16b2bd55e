// The general command: a ready-made request body sent under the caller's
// operation name, the reply text handed back unread. Its completion gets
// (reply, length), or (null, the engine's code) when there is no reply.
#include <cstring>
#include <memory>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_session.h"

void ServiceImpl::common_command(const char* action, const char* body, callback_m* cb) {
  using done_t = bas::callback<void(char*, int)>;
  if (!action || !body) return done_t{cb}(nullptr, static_cast<int>(SVC_ERR_BAD_ARGUMENT));
  // The engine owns the copy; the caller's buffer is free again at once.
  server->send_message(action, mem_strdup(body), continuation(&ServiceImpl::on_common_command, cb),
                       MSG_TYPE_CLIENT);
}

namespace {
// The reply copy on its way to the caller: whoever does not take it frees
// it, also when the caller's completion was cleared after the copy was
// queued for it, or the queued call never runs.
struct reply_copy_t {
  char* text = nullptr;
  explicit reply_copy_t(char* t) : text(t) {}
  ~reply_copy_t() { mem_free(text); }
  reply_copy_t(const reply_copy_t&) = delete;
  reply_copy_t& operator=(const reply_copy_t&) = delete;
};

void hand_over(const bas::callback<void(char*, int)>& done, reply_copy_t& copy) {
  if (done.empty()) return;
  char* text = copy.text;
  copy.text = nullptr;
  done.i_call(text, static_cast<int>(std::strlen(text)));
}
}  // namespace

void ServiceImpl::on_common_command(int code, const char* text, callback_m* cb) {
  bas::callback<void(char*, int)> done(cb);
  // Without a reply the length carries the engine's code: the caller must
  // tell a command that went out and got no answer from one never sent.
  if (code != 0) return done(nullptr, code);
  if (!text) return done(nullptr, static_cast<int>(SVC_ERR_EMPTY_REPLY));
  // A copy nobody receives would never be freed.
  if (done.empty()) return;
  auto copy = std::make_shared<reply_copy_t>(mem_strdup(text));
  strand_r s = done.get_strand();
  if (s.empty()) return hand_over(done, *copy);
  bas::callback<void()> deliver([done, copy] { hand_over(done, *copy); });
  s.post(deliver.get());
}
