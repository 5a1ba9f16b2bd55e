// The update check "uid.impl.server.updatesvc": asks the maker's update
// server whether a newer client release exists. One GET of "/Update.aspx"
// carries the client type, the version, the operating system and a hash
// of the first two with the update salt; the reply, framed by its
// Content-Length, is an XML document read into an _QVUpdateInfo.
//
//   updatesvc_r u; u.create();
//   u.get_update_info("update.example", 80, 3, "1.2.0", "ios", cb.get());
//   // cb: bas::callback<void (int, _QVUpdateInfo)>, on its strand when it
//   // has one, else on an SDK worker thread
//   ...
//   u.release();
//
// The callback gets 0 and the record, or a code with a zero-filled
// record: SVC_ERR_BAD_ARGUMENT (an address holding CR, LF or a double
// quote, or a version or system text holding a blank, a control character
// or one of "&=+%#": nothing is sent), SVC_ERR_TRANSPORT (connect, send or
// receive failed, the reply ended early or grew past the engine's reply
// cap), SVC_ERR_TIMEOUT (a deadline of the settings passed),
// SVC_ERR_EMPTY_REPLY (a Content-Length without a number, a Files element
// without children, or a body that is neither XML nor a number),
// SVC_ERR_HTTP (a status line without a status), the HTTP status when it
// is not 200, or the integer of a body that is a number (the server
// answers "-1" or "0" that way).
//
// Each call completes exactly once. A check started while another runs on
// the same object ends the earlier one with SVC_ERR_TRANSPORT. The object
// lives until the check running on it has completed.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "sdk/runtime/bio.h"
#include "sdk/runtime/callback.h"
#include "sdk/service/service_settings.h"
#include "sdk/service/update_info.h"

struct updatesvc_vtbl_t {
  bio_vtbl_t hdr;
  void (*get_update_info)(void* h, char const* address, unsigned short port, int client_type,
                          char const* version, char const* os, callback_m* cb);
};
static_assert(bio_method_count<updatesvc_vtbl_t>() == 1);

class updatesvc_r : public bio_ref_tt<updatesvc_r, updatesvc_vtbl_t> {
 public:
  static constexpr const char* uid = "uid.impl.server.updatesvc";
  using bio_ref_tt::bio_ref_tt;

  void get_update_info(char const* address, unsigned short port, int client_type,
                       char const* version, char const* os, callback_m* cb) const {
    vtbl()->get_update_info(h, address, port, client_type, version, os, cb);
  }
};

class UpdateSvcImpl {
 public:
  class UpdateServer;

  UpdateSvcImpl();
  // The checks use these deadlines, salt and size cap.
  explicit UpdateSvcImpl(const service_settings_t& settings);
  ~UpdateSvcImpl();
  UpdateSvcImpl(const UpdateSvcImpl&) = delete;
  UpdateSvcImpl& operator=(const UpdateSvcImpl&) = delete;

  // Null texts keep what an earlier call stored.
  void set_param(char const* address, unsigned short port, int client_type, char const* version,
                 char const* os);
  void get_update_info(callback_m* cb);

  // Reads a reply body into info (zero-filled on anything but 0) and
  // returns the code the caller gets.
  static int read_update_info(const char* body, _QVUpdateInfo& info);
  // The hash the request carries: MD5 of "<client type>-<version>-<salt>"
  // in 32 lower-case hexadecimal digits; empty when MD5 is unavailable.
  static std::string make_hash(int client_type, const std::string& version,
                               const std::string& salt);
  // Whether a version or system text can go into the query as it stands:
  // no blank, control character, "&", "=", "+", "%" or "#".
  static bool query_value_ok(const std::string& text);

 private:
  UpdateServer* server_;
};

class UpdateSvc_t : public bio_base_t<UpdateSvc_t> {
 public:
  UpdateSvc_t();
  ~UpdateSvc_t();

  void get_update_info(char const* address, unsigned short port, int client_type,
                       char const* version, char const* os, callback_m* cb);

 private:
  UpdateSvcImpl* impl_;
};

// Fills the component's records and registers them; running it again
// changes nothing.
void register_updatesvc_interfaces();

// Reading the head of an update reply (the text received so far, at most
// `cap` bytes in all): 0 for status 200 with the body's place and length
// set, the status when it is another, UPDATE_HEAD_NEED_MORE while the head
// is not complete or has no Content-Length line, UPDATE_HEAD_TOO_LONG when
// the announced body would pass the cap, SVC_ERR_EMPTY_REPLY for a
// Content-Length without a number and SVC_ERR_HTTP for a status line
// without a status.
constexpr int UPDATE_HEAD_NEED_MORE = -1;
constexpr int UPDATE_HEAD_TOO_LONG = -2;
int update_read_head(std::string_view reply, size_t cap, size_t* body_start,
                     size_t* content_length);
