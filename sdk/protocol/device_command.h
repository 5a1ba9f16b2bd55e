// Pieces shared by the device commands: request bodies, answer texts, the
// failure range of statuses, checked array sizes, and the base of the
// commands that answer once.
//
// A one-shot command owns the reference its creation gives. Its answer
// handler reports to the caller, closes the command and drops that
// reference; every way the command ends (an answer, a device or session
// failure, an answer of a foreign code, a close without answer) reports
// exactly once, so a caller blocked on the result is always released.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "sdk/interface/xml_doc.h"
#include "sdk/protocol/command_body.h"
#include "sdk/protocol/net_port_command.h"
#include "sdk/protocol/protocol_result_codes.h"
#include "sdk/runtime/buffer.h"
#include "sdk/runtime/callback.h"

namespace net {

inline bool is_failure_status(uint32_t status) { return status >= NET_STATUS_FAILURE_FLOOR; }

// Bytes of an array of `count` elements of `size` bytes, for the SDK
// allocator; false when the product overflows or exceeds its 32-bit size.
bool checked_array_bytes(size_t count, size_t size, uint32_t* bytes);

// A zero-filled array of `count` pointers from the SDK allocator; null for
// 0 or a size that does not fit.
template <class T>
T** new_pointer_array(size_t count) {
  uint32_t bytes = 0;
  if (count == 0 || !checked_array_bytes(count, sizeof(T*), &bytes)) return nullptr;
  return static_cast<T**>(mem_zalloc(bytes));
}

// Makes a built document the command's request: header {code, body
// length, 0}, body = the text and its NUL. A document that printed as
// nothing leaves header and body empty.
void set_request(net_port_command_t& cmd, uint16_t code, command_body_t body);

// The text of a fixed request field that its filler may have left
// unterminated.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The text of an answer body (its bytes up to the first NUL); empty without
// a body.
std::string answer_text(const retained<buffer*>& body);

template <class Self, class... Record>
class one_shot_command_tt : public net_port_command_t {
 public:
  using result_callback_t = bas::callback<void(Record..., int)>;

  result_callback_t result_callback;
  xml_doc_t doc;

  ~one_shot_command_tt() override {
    // Closed and dropped without an answer: the caller still hears once.
    if (!reported_) report(Record{}..., NET_ERR_COMMAND_CLOSED);
  }

  // True once the command has reported; nothing reaches it after that.
  bool answered() const { return reported_; }

 protected:
  explicit one_shot_command_tt(const result_callback_t& on_result) : result_callback(on_result) {
    // The handler holds the command until it closes. It names Self only
    // when called: the object is not a Self yet while this runs.
    response_callback = [self = retained<one_shot_command_tt*>(this)](net_port_header_t h,
                                                                     retained<buffer*> b) {
      static_cast<Self*>(self.get())->f_parse_response(h, std::move(b));
    };
  }

  void report(Record... record, uint32_t status) {
    reported_ = true;
    result_callback(record..., static_cast<int>(status));
  }

  // Drops the reference the creation gave; the command may be gone after.
  void drop_own_reference() { release(); }

 private:
  bool reported_ = false;
};

}  // namespace net
