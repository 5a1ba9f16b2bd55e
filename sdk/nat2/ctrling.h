// The control link: the phone's TCP conversation with the traversal server
// for one traversal attempt. It measures how the phone's NAT maps ports
// (PREDICT to the server port, then again from the same local port to
// port + 2), tells the server the phone's transports (NOTIFY-CONTROLLED),
// waits for the device's (CTRLLED-INFO) and hands the attempt to the
// traversal engine on the link's old local port. The report link tells the
// server how an attempt ended.
//
// Both are session connecters ("CTRLING", "REPORT"); every callback runs on
// the traversal client's event thread. A control link's results reach the
// client's completion function once (connecter_report); its owner destroys
// it after that. A report link destroys itself.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "sdk/nat2/connecter.h"
#include "sdk/nat2/xstun_client.h"

// What the phone offers as its relay server transport.
constexpr const char* CTRLING_RELAY_SERVER_ADDR = "0.0.0.0";
constexpr uint16_t CTRLING_RELAY_SERVER_PORT = 9768;
// The second prediction goes to the server port + this.
constexpr int CTRLING_PREDICT_PORT_STEP = 2;
// What a report link reads of the server's answer before it ends.
constexpr size_t CTRLING_REPORT_READ = 8;

// A control link to `server` with its deadline armed; the owner then sets
// owner, serial number and relay, and starts it with connecter_connect.
// Null on failure (logged).
connecter* ctrling_new(xstun_client_t* client, const sockaddr_in* bind_addr,
                       const sockaddr_in& server, int deadline_ms);
// A report link holding its message, deadline armed; the caller starts it
// with connecter_connect (and destroys it when that fails).
connecter* ctrling_report_new(xstun_client_t* client, const sockaddr_in& server, int deadline_ms,
                              const char* sn, const char* text_a, const char* text_b,
                              int32_t own_delta, int32_t peer_delta, uint32_t elapsed_ms,
                              uint32_t constant, uint32_t status);
