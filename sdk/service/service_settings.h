// Settings of the platform service client: the platform's two namespace
// URIs, the request engine's deadlines and its reply size caps, the memory
// a list reply may cause, and the update check's salt.
//
// An engine copies the settings when it is made, so a change affects
// engines made afterwards. Tests shorten the deadlines:
//
//   service_settings_t s = service_settings();
//   s.reply_timeout_ms = 200;
//   ServerImpl* e = bio_new<ServerImpl>(s);
//
// The namespace URIs and the update salt are the deployment's values
// (qv_deployment.h, set when the build is configured). They are never
// logged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qv_deployment.h"

struct service_settings_t {
  // Operation element namespace of the client and manage endpoints; the
  // SOAPAction is this, "/", and the operation name.
  std::string service_namespace = qv_deployment::service_namespace;
  // Namespace of the token endpoint; it ends in "/", and the SOAPAction is
  // this followed by the operation name.
  std::string token_namespace = qv_deployment::token_namespace;
  // TCP connect of a new connection.
  int connect_timeout_ms = 10000;
  // Each of the two sends (head, body).
  int send_timeout_ms = 10000;
  // The whole reply, from the first receive on.
  int reply_timeout_ms = 120000;
  // The sign-out, from its queueing to its reply, every step included: it
  // ends the calls queued before it instead of waiting behind them, and
  // the app's end waits for it. A push-token registration's steps run under
  // the same whole deadline from its queueing.
  int logout_timeout_ms = 5000;
  // Largest reply the engine accumulates; a longer one fails the request.
  size_t max_reply_bytes = 8u * 1024 * 1024;
  // The same for the device list, whose reply grows with the account: sized
  // for the largest account the SDK supports (100,000 devices, about 1 KiB
  // of reply each) with room to spare.
  size_t device_list_max_reply_bytes = 256u * 1024 * 1024;
  // Most memory the records of one list reply may take (count times record
  // size; a shared device's tags count 1024 bytes each). A reply that would
  // need more fails with SVC_ERR_EMPTY_REPLY before anything is made. Far
  // above any real page.
  size_t max_list_bytes = 64u * 1024 * 1024;

  // The update check uses the three deadlines above (connect, send, the
  // whole reply), the reply cap max_reply_bytes and this.
  // Six ASCII characters the update server also knows, hashed with the
  // client type and version. Never logged.
  std::string update_salt = qv_deployment::update_salt;
};

// The reply cap of one operation.
size_t service_reply_cap(const service_settings_t& s, std::string_view operation);
// Whether `count` records of `record_size` bytes stay within max_list_bytes.
bool service_list_fits(const service_settings_t& s, uint64_t count, uint64_t record_size);

// A copy of the current settings.
service_settings_t service_settings();
void set_service_settings(const service_settings_t& s);
