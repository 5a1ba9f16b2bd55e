// The device session's login: the connection front behind the session's
// authentication seam. Sessions use it unless a test installs a factory of
// its own (set_session_auth_factory).
#pragma once
#include "sdk/connection/authenticate.h"
#include "sdk/protocol/session_auth.h"

class front_session_auth_t : public session_auth_t {
 public:
  static retained<session_auth_t*> make();
  front_session_auth_t() = default;
  ~front_session_auth_t() override;

  // Starts an authenticate_t with copies of both records.
  void connect(const auth_info_t& auth, const connect_info_t& target,
               const report_t& report) override;
  void cancel() override;

 private:
  authenticate_t* front_ = nullptr;  // one reference; the attempts hold their own
};
