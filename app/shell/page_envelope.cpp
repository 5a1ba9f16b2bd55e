/*
 * Builds SOAP envelopes as plain text, sends them through the SDK port's general command and
 * parses what comes back. `pageEnvelope` makes the text. `sendPageEnvelope` sends it on a given
 * server handle, drops the reply's two leading bytes and parses the rest.
 * `sendPageEnvelopeOnSession` passes that send to `callOnSession`, which supplies the server
 * handle.
 */
#include "app/shell/page_envelope.h"

#include "app/shell/sdk_port.h"
#include "app/shell/session_call.h"
#include "platform/core/log.h"
#include "platform/foundation/strings.h"
#include "qv_deployment.h"

namespace {
// Bytes before the document in a general command's reply.
constexpr int kReplyPrefix = 2;
}  // namespace

std::string pageServiceNamespace() { return qv_deployment::service_namespace; }

std::string pageEnvelope(const std::string& operation,
                         const std::vector<std::pair<std::string, std::string>>& params,
                         const std::string& ns) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  s += "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
       "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n";
  s += "<soap:Body>\n";
  // Only the namespace and the values are escaped; the operation and parameter names go in as they
  // stand, so they must already be valid tag names.
  s += "<" + operation + " xmlns=\"" + stringByEscapingXML(ns) + "\">\n";
  for (const auto& [name, value] : params)
    s += "<" + name + ">" + stringByEscapingXML(value) + "</" + name + ">\n";
  s += "</" + operation + ">\n";
  s += "</soap:Body>\n";
  s += "</soap:Envelope>\n";
  return s;
}

std::shared_ptr<XMLDocument> sendPageEnvelope(SdkPort& port, void* server,
                                              const std::string& operation,
                                              const std::string& envelope, int* result) {
  // Preset so that a null server leaves the caller with kNoSessionResult, not an untouched value.
  if (result) *result = kNoSessionResult;
  if (!server) return nullptr;
  char* reply = nullptr;
  int len = 0;
  const int rc =
      port.server_common_command(server, operation.c_str(), envelope.c_str(), &reply, &len);
  if (result) *result = rc;
  // With no reply a failure is logged only for a nonzero result; a zero result with no reply
  // returns null silently.
  if (!reply) {
    if (rc != 0) NSLog("%s: no reply (%d)", operation.c_str(), rc);
    return nullptr;
  }
  std::vector<uint8_t> doc;
  // A reply of len 2 or less leaves `doc` empty and yields null. With len 10, bytes 2 through 9
  // (eight bytes) are parsed.
  if (len > kReplyPrefix)
    doc.assign(reinterpret_cast<uint8_t*>(reply) + kReplyPrefix,
               reinterpret_cast<uint8_t*>(reply) + len);
  // Freed through the port once copied, before parsing, so no path leaks the SDK's buffer.
  port.sdk_free(reply);
  if (doc.empty()) return nullptr;
  return XMLDocument::initWithData(doc);
}

std::shared_ptr<XMLDocument> sendPageEnvelopeOnSession(SdkPort& port, const std::string& operation,
                                                       const std::string& envelope, int* result) {
  std::shared_ptr<XMLDocument> doc;
  // The lambda returns the platform result so `callOnSession` can act on it. If the lambda runs
  // more than once, `doc` ends up holding the last call's document.
  const int rc = callOnSession([&](void* server) {
    int r = 0;
    doc = sendPageEnvelope(port, server, operation, envelope, &r);
    return r;
  });
  if (result) *result = rc;
  return doc;
}
