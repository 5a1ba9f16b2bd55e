// SOAP 1.1 envelopes the pages build themselves and send through the
// platform's general command, and the reading of their replies.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/xml_document.h"

class SdkPort;

// The service namespace the envelopes' operations are in: the deployment's
// value the SDK's SOAPAction uses too (qv_deployment.h), so an envelope's
// body and its action always name the same namespace.
std::string pageServiceNamespace();

// The envelope, one line each (each ending in a line feed): the XML
// declaration, the envelope and body start tags, the operation's start tag
// in the namespace, one "<name>value</name>" line per parameter, and the
// three end tags. Every value is XML-escaped, so it stays text.
std::string pageEnvelope(const std::string& operation,
                         const std::vector<std::pair<std::string, std::string>>& params,
                         const std::string& ns = pageServiceNamespace());

// Sends the envelope on the session and reads the reply's document, which
// follows the reply's first two bytes. None when there is no session, no
// reply, a reply too short to hold its prefix, or no readable document.
// Blocks: call it off the main thread. `result`, when given, gets the
// platform call's result.
std::shared_ptr<XMLDocument> sendPageEnvelope(SdkPort& port, void* server,
                                              const std::string& operation,
                                              const std::string& envelope, int* result = nullptr);
// The same on the delegate's session, once more on the next session when a
// re-login ended the one it went out on. `result`, when given, gets the
// last call's result.
std::shared_ptr<XMLDocument> sendPageEnvelopeOnSession(SdkPort& port, const std::string& operation,
                                                       const std::string& envelope,
                                                       int* result = nullptr);
