// Result codes of the platform service client (family 0x4080xxxx). The SDK
// interface passes them on masked with 0x0FFFFFFF.
#pragma once
#include <cstdint>

// Connecting, sending or receiving failed, or the request could not be
// sent at all (a head text the engine refuses, a reply over the size cap).
constexpr uint32_t SVC_ERR_TRANSPORT = 0x40800001u;
// Given only to the fault listener, together with the SOAP fault body.
constexpr uint32_t SVC_ERR_SOAP_FAULT = 0x40800002u;
// The reply is not "200 OK" or has no header end (SOAP faults included),
// other than a gateway's 502 or 504 page.
constexpr uint32_t SVC_ERR_HTTP = 0x40800003u;
// The administrative sign-in was answered with anything but "true".
constexpr uint32_t SVC_ERR_ADMIN_REFUSED = 0x40800004u;
// Logout without a signed-in session.
constexpr uint32_t SVC_ERR_NOT_SIGNED_IN = 0x40800005u;
// A request that cancel(), the session's end or its last word cut before
// it went out whole: the peer cannot have applied it.
constexpr uint32_t SVC_ERR_CANCELLED = 0x4080000Fu;
// A request that the session's end or its last word cut after it went out
// whole: the peer may have applied it.
constexpr uint32_t SVC_ERR_CANCELLED_SENT = 0x40800014u;
// An interface method with no platform operation behind it.
constexpr uint32_t SVC_ERR_NO_OPERATION = 0x40800010u;
// The reply is empty, or lacks an element the operation needs.
constexpr uint32_t SVC_ERR_EMPTY_REPLY = 0x40800011u;
// The caller's arguments cannot be sent (a null item array with a
// positive count); nothing was sent.
constexpr uint32_t SVC_ERR_BAD_ARGUMENT = 0x40800012u;
// A deadline passed: connect, a send, or the whole reply.
constexpr uint32_t SVC_ERR_TIMEOUT = 0x4080001Du;
// The request went out whole and no whole answer came back (a deadline
// passed or the connection ended while the reply was awaited, or a gateway
// in between answered "504 Gateway Time-out"): the peer may have applied
// it, so the caller must not report it as failed.
constexpr uint32_t SVC_ERR_NO_ANSWER = 0x40800013u;
// A gateway in between answered "502 Bad Gateway": the platform behind it
// closed or reset the connection after taking the request, or could not be
// reached, and the client cannot tell which. A call that changes something
// takes it for no answer; every other call for an error page.
constexpr uint32_t SVC_ERR_BAD_GATEWAY = 0x40800015u;

// A sign-in answered with an HTTP failure (a SOAP fault and a gateway's
// 502 page included, not its 504): the platform may only know the older
// sign-in, which the caller tries next.
constexpr int SVC_SIGN_IN_TRY_OLDER = -1001;
