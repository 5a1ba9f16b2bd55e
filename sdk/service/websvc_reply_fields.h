// Readers that fill fixed-width records from a reply element's children,
// shared by the operation groups that keep such records.
//
// Every copy into a fixed field is cut to the field's width minus one and
// ends with NUL, so an over-long text from the platform never writes past
// its field (the cut counts bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sdk/interface/xml_doc.h"
#include "sdk/runtime/callback.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/service_settings.h"
#include "sdk/service/websvc_session.h"

namespace websvc_fields {

// What the (int, int) operations give in place of a number they could not
// read.
constexpr int k_number_without_text = -99;

// Copies text into a field of `width` bytes, cut to width - 1 bytes.
inline void copy_fixed(char* field, size_t width, const char* text) {
  if (width == 0) return;
  size_t n = text ? strnlen(text, width - 1) : 0;
  std::memcpy(field, text ? text : "", n);
  field[n] = '\0';
}

// The direct child `name` of `at` with text: its text copied into the
// field. A missing child or one without text leaves the field alone.
template <size_t N>
void child_fixed(const xml_doc_t& at, const char* name, char (&field)[N]) {
  xml_doc_t c(at);
  if (!c.to_child(name)) return;
  mem_text t = c.get_string();
  if (t) copy_fixed(field, N, t.get());
}

// The direct child `name` of `at` read as an integer: `def` when it has
// no text, 0 when it is missing.
inline int32_t child_int(const xml_doc_t& at, const char* name, int def) {
  xml_doc_t c(at);
  return c.to_child(name) ? c.get_int(def) : 0;
}

// Steps to the next sibling that is an element, of any name.
inline bool next_element(xml_doc_t& doc) {
  // Texts and comments are no elements.
  return doc.next_sibling_element();
}

// The number of child elements of the cursor's element.
inline int count_elements(const xml_doc_t& at) {
  xml_doc_t c(at);
  if (!ServiceImpl::to_first_element(c)) return 0;
  int n = 1;
  while (next_element(c)) ++n;
  return n;
}

// Sends an operation whose parameters are texts, in the order given (a null
// text gives an element without text), to the client endpoint unless told
// otherwise.
inline void send_texts(ServiceImpl& s, const char* operation,
                       std::initializer_list<std::pair<const char*, const char*>> params,
                       ServiceImpl::continuation_t done, MSG_TYPE_ type = MSG_TYPE_CLIENT) {
  xml_doc_t doc;
  s.i_make_envelope(operation, doc, type);
  for (const auto& [name, text] : params) ServiceImpl::add_param(doc, name, text);
  s.send(operation, doc, type, std::move(done));
}

// Whether n records of `size` bytes stay within the memory one list
// reply may cause (service_settings_t::max_list_bytes).
inline bool list_fits(int n, size_t size) {
  return n <= 0 || service_list_fits(service_settings(), static_cast<uint64_t>(n), size);
}

// Rewrites the first n records of a reused list from n reply items,
// starting at `item` and stepping with next(item). Slots the list already
// has are reused, the others allocated and appended; a reused record is
// zeroed first, so nothing of an earlier reply shows through a field the
// new item lacks. Records behind slot n stay as they were.
template <class T, class Fill, class Next>
void refill_records(std::vector<T*>& list, int n, xml_doc_t item, Fill fill, Next next) {
  for (int i = 0; i < n; ++i) {
    bool fresh = static_cast<size_t>(i) >= list.size();
    T* r = fresh ? static_cast<T*>(mem_zalloc(sizeof(T))) : list[i];
    std::memset(static_cast<void*>(r), 0, sizeof(T));
    fill(item, r);
    if (fresh) list.push_back(r);
    next(item);
  }
}

// Decodes the reply into the session's reply document and moves its
// cursor to "soap:Body", "<operation>Response", "<operation>Result".
inline bool to_operation_result(ServiceImpl& s, const char* text, const char* operation) {
  std::string response = std::string(operation) + "Response";
  std::string result = std::string(operation) + "Result";
  return s.i_to_path(text, {"soap:Body", response.c_str(), result.c_str()});
}

// The platform's refusal code of the operations that answer "Code" and
// "Description" in their result (the reply cursor is on the result): 0
// without "Code", -99 when "Code" has no text. A non-zero code with a
// "Description" text replaces the session's description text.
inline int take_code(ServiceImpl& s) {
  int code = 0;
  xml_doc_t c(s.reply_doc);
  if (c.to_child("Code")) code = c.get_int(k_number_without_text);
  if (code == 0) return code;
  xml_doc_t d(s.reply_doc);
  if (d.to_child("Description")) {
    mem_text t = d.get_string();
    if (t) s.describe = t.get();
  }
  return code;
}

// Reply handler of the (int, int) operations that answer "Code" and
// "Description": (r, -99) for a failed exchange, (SVC_ERR_EMPTY_REPLY, -99)
// when the result is missing, else (0, Code).
inline void on_platform_code(ServiceImpl* s, int code, const char* text, callback_m* cb,
                             const char* operation) {
  bas::callback<void(int, int)> done(cb);
  if (code != 0) return done(code, k_number_without_text);
  if (!to_operation_result(*s, text, operation))
    return done(static_cast<int>(SVC_ERR_EMPTY_REPLY), k_number_without_text);
  done(0, take_code(*s));
}

}  // namespace websvc_fields
