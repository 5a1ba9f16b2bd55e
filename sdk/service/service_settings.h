// Settings of the platform service client: the platform's two namespace
// URIs, the request engine's deadlines and its reply size cap, and the
// update check's salt and size cap.
//
// An engine copies the settings when it is made, so a change affects
// engines made afterwards. Tests shorten the deadlines:
//
//   service_settings_t s = service_settings();
//   s.reply_timeout_ms = 200;
//   ServerImpl* e = bio_new<ServerImpl>(s);
//
// The namespace URIs name the platform's own namespaces; the defaults are
// placeholders until the real values are configured. They are never logged.
#pragma once
#include <cstddef>
#include <string>

struct service_settings_t {
  // Operation element namespace of the client and manage endpoints; the
  // SOAPAction is this, "/", and the operation name.
  std::string service_namespace = "http://platform.invalid/service";
  // Namespace of the token endpoint; it ends in "/", and the SOAPAction is
  // this followed by the operation name.
  std::string token_namespace = "http://platform.invalid/token/";
  // TCP connect of a new connection.
  int connect_timeout_ms = 10000;
  // Each of the two sends (head, body).
  int send_timeout_ms = 10000;
  // The whole reply, from the first receive on.
  int reply_timeout_ms = 120000;
  // Largest reply the engine accumulates; a longer one fails the request.
  size_t max_reply_bytes = 8u * 1024 * 1024;

  // The update check uses the three deadlines above (connect, send, the
  // whole reply) and these.
  // Six ASCII characters the update server also knows, hashed with the
  // client type and version; a placeholder until the real value is
  // configured. Never logged.
  std::string update_salt = "000000";
  // Largest update reply (head and body) accumulated; a longer one fails.
  size_t update_max_reply_bytes = 64u * 1024;
};

// A copy of the current settings.
service_settings_t service_settings();
void set_service_settings(const service_settings_t& s);
