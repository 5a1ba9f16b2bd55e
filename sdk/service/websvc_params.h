// Requests whose operation element holds a flat list of parameters, texts
// as given (a null text gives an element without text) and integers as
// decimal text, in list order.
#pragma once
#include <initializer_list>

#include "sdk/service/websvc_session.h"

struct websvc_param_t {
  const char* name;
  const char* text;
  int value;
  bool is_int;
};
inline websvc_param_t text_param(const char* name, const char* text) {
  return {name, text, 0, false};
}
inline websvc_param_t int_param(const char* name, int value) {
  return {name, nullptr, value, true};
}

// The envelope of `type` around the parameters, queued on the engine.
inline void send_params(ServiceImpl* s, const char* operation,
                        std::initializer_list<websvc_param_t> params,
                        ServiceImpl::continuation_t done, MSG_TYPE_ type = MSG_TYPE_CLIENT) {
  xml_doc_t doc;
  s->i_make_envelope(operation, doc, type);
  for (const websvc_param_t& p : params) {
    if (p.is_int)
      ServiceImpl::add_param(doc, p.name, p.value);
    else
      ServiceImpl::add_param(doc, p.name, p.text);
  }
  s->send(operation, doc, type, std::move(done));
}
