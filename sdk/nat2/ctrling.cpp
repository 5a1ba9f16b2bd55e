/*
 * Drives the phone's side of a traversal over a control link to the traversal server, plus a
 * one-shot report link. On connect the control link sends a PREDICT request and reads fixed-size
 * messages; the first PREDICT answer moves the connection to the server port
 * CTRLING_PREDICT_PORT_STEP higher from the same local port, and the second answer sends the
 * phone's transports with the delta between the two mapped ports. A REGISTER answer starts a
 * keep-alive beside the deadline timer, and CTRLLED-INFO closes the link and hands the peer's
 * transports to a traversal thread. Failures end in connecter_report; the report link sends one
 * message and destroys itself on any read, error or deadline.
 */
#include "sdk/nat2/ctrling.h"

#include <arpa/inet.h>

#include <cstring>

#include "sdk/nat2/nat2_settings.h"
#include "sdk/nat2/nat_trav.h"
#include "sdk/nat2/upnp.h"
#include "sdk/runtime/log.h"

namespace {

// strnlen keeps the length within sn, which has no terminator when full.
int sn_len(const connecter* c) { return static_cast<int>(strnlen(c->sn, sizeof c->sn)); }

// Unlike close_active, only the active socket is closed; clearing both fields makes later sends
// fail with PJ2_ECLOSED and leaves connecter_destroy nothing to close.
void close_connection(connecter* c) {
  if (c->asock) pj2::activesock_close(c->asock);
  c->asock = nullptr;
  c->sock = pj2::INVALID_SOCK;
}

bool send_msg(connecter* c, const xstun_msg& m, const char* what) {
  pj2::status_t st = c->asock ? pj2::activesock_send(c->asock, &m, sizeof m) : pj2::PJ2_ECLOSED;
  if (st == pj2::PJ2_SUCCESS || st == pj2::PJ2_EPENDING) return true;
  bio_log("%-4d: func pj_activesock_send err: %s (%s)", __LINE__, pj2::strerror(st).c_str(), what);
  return false;
}

void log_info(const char* who, const trav_info_t& i) {
  auto port = [](const trav_transport_t& t) { return static_cast<int>(ntohs(t.port)); };
  bio_log(
      "%s: local %s:%d predict %s:%d relay_server %s:%d relay %s:%d upnp %s:%d nated %u delta %d "
      "policy %u start %d:%d time_path %u\n",
      who, i.local.addr, port(i.local), i.predict.addr, port(i.predict), i.relay_server.addr,
      port(i.relay_server), i.relay.addr, port(i.relay), i.upnp.addr, port(i.upnp), i.is_nated,
      i.predict_delta, i.policy, i.start_sec, i.start_msec, i.time_path);
}

std::string addr_text(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  return pj2::inet_ntop4(a.sin_addr.s_addr, buf, sizeof buf);
}

// ---- control link

bool ctrling_on_connect_complete(pj2::activesock_t* asock, pj2::status_t status);
bool ctrling_on_data_read(pj2::activesock_t* asock, void* data, size_t size, pj2::status_t status,
                          size_t* remainder);

pj2::activesock_cb ctrling_callbacks() {
  pj2::activesock_cb cb;
  cb.on_connect_complete = &ctrling_on_connect_complete;
  cb.on_data_read = &ctrling_on_data_read;
  return cb;
}

void ctrling_deadline_callback(pj2::timer_heap_t*, pj2::timer_entry* e) {
  auto* c = static_cast<connecter*>(e->user_data);
  // The completion function gets INVALID_SOCK for a deadline; if a result was already reported the
  // report does nothing, but the link is still closed.
  close_connection(c);
  connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_DEADLINE);
}

void ctrling_timer_callback(pj2::timer_heap_t* heap, pj2::timer_entry* e) {
  auto* c = static_cast<connecter*>(e->user_data);
  // The entry is rescheduled before the send, so the period holds whatever the send does; a failed
  // build or send cancels it again and reports the link broken.
  pj2::timer_heap_schedule(heap, e, pj2::time_from_ms(nat2_settings().keepalive_period_ms));
  xstun_msg m;
  bool ok = true;
  if (xstun_create_msg_request_pingpong(&m, c->sn, sn_len(c)) != 0) {
    bio_log("%-4d: func xturn_create_msg_request_alloc err: %s", __LINE__, "build");
    ok = false;
  } else {
    ok = send_msg(c, m, "keep-alive");
  }
  if (!ok) {
    bio_log("ctrling_timer_callback  fail,connecter_destroy()\n");
    pj2::timer_heap_cancel(heap, e);
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_BROKEN);
  }
}

bool ctrling_on_connect_complete(pj2::activesock_t* asock, pj2::status_t status) {
  auto* c = static_cast<connecter*>(pj2::activesock_get_user_data(asock));
  // A pending status is not a result yet, so the callback waits for the next one.
  if (status == pj2::PJ2_EPENDING) return true;
  if (status != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func ctrling_on_connect_complete err: %s", __LINE__,
            pj2::strerror(status).c_str());
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  c->connect_time = pj2::gettimeofday();
  xstun_msg m;
  if (xstun_create_msg_request_predict(&m, c->sn, sn_len(c)) != 0) {
    bio_log("%-4d: func xstun_create_msg_request_predict err", __LINE__);
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  xstun_attr t;
  // The request carries the phone's clock time; PREDICT answers decode an offset that send_notify
  // keeps as clock_offset_ms.
  xstun_attr_make_time(&t, pj2::gettimeofday());
  if (xstun_msg_add_attr(&m, &t) != 0 || !send_msg(c, m, "predict")) {
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  // Reads are sized to one message; ctrling_on_data_read carries a partial message over as the
  // remainder.
  pj2::status_t st = pj2::activesock_start_read(asock, XSTUN_MSG_SIZE);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_activesock_start_read err: %s", __LINE__, pj2::strerror(st).c_str());
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  return true;
}

// The second PREDICT response: the phone's transports go to the server.
bool send_notify(connecter* c, int64_t clock_offset_ms) {
  trav_info_t& own = c->own_info;
  trav_transport_set(&own.local, addr_text(c->local_addr).c_str(), ntohs(c->local_addr.sin_port));
  trav_transport_set(&own.predict, addr_text(c->mapped_addr).c_str(),
                     ntohs(c->mapped_addr.sin_port));
  // The ports are promoted to int before subtracting and the result is cut to 16 bits: first 40000
  // then 40002 gives 2, 40002 then 40000 gives -2, and 65535 then 1 gives -65534, which int16_t
  // turns into 2.
  own.predict_delta =
      static_cast<int16_t>(ntohs(c->mapped_addr.sin_port) - ntohs(c->first_mapped_addr.sin_port));
  trav_transport_set(&own.relay, c->relay_addr, c->relay_port);
  char upnp_addr[UPNP_ADDR_MAX + 1] = {};
  uint16_t upnp_port = 0;
  upnp_get_mapped_addr(upnp_addr, &upnp_port);
  trav_transport_set(&own.upnp, upnp_addr, upnp_port);
  trav_transport_set(&own.relay_server, CTRLING_RELAY_SERVER_ADDR, CTRLING_RELAY_SERVER_PORT);
  own.is_nated = 0;
  own.policy = static_cast<uint32_t>(c->policy == 0 ? 7 : c->policy);
  own.constant = 1;
  // Both times come from the reconnect, so this is the second connect's duration: start 10.000 s
  // and connect 10.045 s give 45, and a negative span gives 0.
  int64_t path = pj2::time_to_ms(c->connect_time) - pj2::time_to_ms(c->start_time);
  own.time_path = static_cast<uint32_t>(path < 0 ? 0 : path);
  c->time_path_ms = own.time_path;
  c->clock_offset_ms = clock_offset_ms;
  log_info("own", own);
  xstun_msg m;
  if (xstun_create_msg_notify_ctrolled(&m, c->sn, sn_len(c), &own) != 0) {
    bio_log("xstun_create_msg_notify_ctrolled: fail  \n");
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  if (!send_msg(c, m, "notify")) {
    bio_log("pj_activesock_send: %s \n", "fail");
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  bio_log(" SEND xstun_create_msg_notify_ctrolled\n");
  return true;
}

// CTRLLED-INFO: the control connection gives way to the traversal attempt
// on the same local port.
void start_traversal(connecter* c) {
  // Copied before close_connection and passed to nat_trav_new, so the traversal starts from the
  // control link's local port.
  const sockaddr_in local = c->local_addr;
  pj2::time_val now = pj2::gettimeofday();
  // The peer's start time is on the server's clock: with an offset of 200 ms a local 100.000 s is
  // 99.800 s there, and a peer start of 100 s 500 ms gives a delay of 700 ms.
  pj2::time_val server_now = pj2::time_from_ms(pj2::time_to_ms(now) - c->clock_offset_ms);
  pj2::time_val start;
  start.sec = c->peer_info.start_sec;
  start.msec = c->peer_info.start_msec;
  pj2::time_normalize(&start);
  pj2::time_val delay = pj2::time_from_ms(pj2::time_to_ms(start) - pj2::time_to_ms(server_now));
  // Logged before the ports are swapped to host order in place, since log_info applies ntohs
  // itself.
  log_info("peer", c->peer_info);
  for (trav_transport_t* t : {&c->peer_info.local, &c->peer_info.predict,
                              &c->peer_info.relay_server, &c->peer_info.relay, &c->peer_info.upnp})
    t->port = ntohs(t->port);
  // Keep-alives belong to the control connection, which ends here.
  pj2::timer_heap_cancel(c->client->timer_heap, &c->keepalive);
  close_connection(c);

  nat_trav_t* t = nat_trav_new(c->client, &c->peer_info, &local, c);
  if (!t) {
    bio_log("  nat_trav_new  fail\n");
    return;
  }
  t->start_wait_sec = delay.sec;
  t->start_wait_msec = delay.msec;
  t->sync_mode = NAT_TRAV_SYNC_EACH_CONNECT;
  // Held before the thread starts, so a connecter_destroy meanwhile only sets destroy_pending and
  // the record stays until connecter_unhold.
  connecter_hold(c);
  if (nat_trav_start_thread(t) != 0) {
    bio_log("  nat_trav_start_thread  fail\n");
    // Dropping the hold frees the record if a destroy came in meanwhile.
    connecter_unhold(c);
    nat_trav_destroy(t);
  }
}

// false: reading stops.
bool ctrling_hand_msg(connecter* c, const xstun_msg* m) {
  sockaddr_in mapped{};
  uint32_t server_id = 0;
  int64_t offset = 0;
  const int kind =
      xstun_msg_peer_decode(m, c->sn, sn_len(c), &mapped, &server_id, &offset, &c->peer_info);
  // Every kind but REJECTED and REFUSED overwrites mapped_addr, PREDICT answers included.
  if (kind != XSTUN_KIND_REJECTED && kind != XSTUN_KIND_REFUSED) c->mapped_addr = mapped;
  switch (kind) {
    case XSTUN_KIND_PINGPONG:
      bio_log("receive PING-PONG    message \n");
      return true;
    case XSTUN_KIND_REGISTER:
      bio_log("receive REGISTER-NATSERV response message > \n");
      // The keep-alive runs beside the deadline: a server that registers
      // the phone but never brings the device still ends the attempt. A
      // repeated answer leaves the running keep-alive alone.
      if (!pj2::timer_heap_is_scheduled(c->client->timer_heap, &c->keepalive) &&
          pj2::timer_entry_init(&c->keepalive, 0, c, &ctrling_timer_callback) == pj2::PJ2_SUCCESS)
        pj2::timer_heap_schedule(c->client->timer_heap, &c->keepalive,
                                 pj2::time_from_ms(nat2_settings().keepalive_first_ms));
      return true;
    case XSTUN_KIND_PREDICT:
      // Stage 0 is the first PREDICT answer: its mapped address is kept and the connection is
      // remade to the next server port from the same local port, where the next PREDICT answer
      // takes the send_notify path.
      if (c->predict_stage == 0) {
        c->first_mapped_addr = c->mapped_addr;
        c->rem_addr.sin_port =
            htons(static_cast<uint16_t>(ntohs(c->rem_addr.sin_port) + CTRLING_PREDICT_PORT_STEP));
        pj2::activesock_cb cb = ctrling_callbacks();
        c->predict_stage = 1;
        if (connecter_reconnect(c, &cb) != 0)
          connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_BROKEN);
        // false because the reconnect closed the socket this read came from.
        return false;
      }
      return send_notify(c, offset);
    case XSTUN_KIND_CTRLING_INFO:
      bio_log("receive CTRLING-INFO message servid: %d \n", static_cast<int>(server_id));
      return true;
    case XSTUN_KIND_CTRLLED_INFO:
      start_traversal(c);
      return false;
    case XSTUN_KIND_RELAY_AUTH_ACK:
      bio_log("receive RELAYSERV AUTH ack\n");
      return true;
    case XSTUN_KIND_RELAY_ALLOC_ACK:
      bio_log("receive RELAYSERV ALLOC ack\n");
      return true;
    case XSTUN_KIND_RELAY_FREE_ACK:
      bio_log("receive RELAYSERV FREE ack\n");
      return true;
    case XSTUN_KIND_RELAY_ADD_ACK:
      bio_log("receive RELAYSERV ADD ack\n");
      return true;
    case XSTUN_KIND_RELAY_DEL_ACK:
      bio_log("receive RELAYSERV DEL ack\n");
      return true;
    case XSTUN_KIND_NO_MEANING:
      return true;
    case XSTUN_KIND_REFUSED:
      connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_REFUSED);
      return false;
    default:
      bio_log("WARN: peer_decode_message receive UNKNOWN message\n");
      return true;
  }
}

bool ctrling_on_data_read(pj2::activesock_t* asock, void* data, size_t size, pj2::status_t status,
                          size_t* remainder) {
  auto* c = static_cast<connecter*>(pj2::activesock_get_user_data(asock));
  // A failed read is a failed link; the status is reported and reading stops.
  if (status != pj2::PJ2_SUCCESS) {
    bio_log("ctrling_on_data_read status != PJ_SUSSECS,%d\n", status);
    connecter_report(c, pj2::INVALID_SOCK, TRAV_STATUS_LINK_FAILED);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t used = 0;
  // Whole messages are taken from the front of the buffer: with 2.5 messages' worth of bytes, two
  // are handled and half a message is left as the remainder. A handler that stops reading drops
  // the rest of the buffer.
  while (size - used >= XSTUN_MSG_SIZE) {
    xstun_msg m;
    std::memcpy(&m, bytes + used, sizeof m);
    used += XSTUN_MSG_SIZE;
    if (!ctrling_hand_msg(c, &m)) return false;
  }
  *remainder = size - used;
  return true;
}

// ---- report link

void report_destroy_callback(pj2::timer_heap_t*, pj2::timer_entry* e) {
  // A report link's deadline destroys it whether or not an answer came.
  connecter_destroy(static_cast<connecter*>(e->user_data));
}

bool report_on_data_read(pj2::activesock_t* asock, void*, size_t, pj2::status_t, size_t*) {
  // Any read result, data or error, ends the report link; the answer's content is not looked at.
  connecter_destroy(static_cast<connecter*>(pj2::activesock_get_user_data(asock)));
  return false;
}

bool report_on_connect_complete(pj2::activesock_t* asock, pj2::status_t status) {
  auto* c = static_cast<connecter*>(pj2::activesock_get_user_data(asock));
  if (status == pj2::PJ2_EPENDING) return true;
  if (status != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func report connect err: %s", __LINE__, pj2::strerror(status).c_str());
    connecter_destroy(c);
    return false;
  }
  // The report message was built in ctrling_report_new before the connect.
  if (!send_msg(c, c->report_msg, "report")) {
    connecter_destroy(c);
    return false;
  }
  pj2::status_t st = pj2::activesock_start_read(asock, CTRLING_REPORT_READ);
  if (st != pj2::PJ2_SUCCESS) {
    bio_log("%-4d: func pj_activesock_start_read err: %s", __LINE__, pj2::strerror(st).c_str());
    connecter_destroy(c);
    return false;
  }
  return true;
}

bool arm_deadline(connecter* c, int deadline_ms, pj2::timer_callback cb) {
  // Both link kinds use c->timer, which connecter_new set up without a callback; it is set up
  // again here with this link's callback.
  pj2::timer_entry_init(&c->timer, 0, c, cb);
  return pj2::timer_heap_schedule(c->client->timer_heap, &c->timer,
                                  pj2::time_from_ms(deadline_ms)) == pj2::PJ2_SUCCESS;
}

}  // namespace

connecter* ctrling_new(xstun_client_t* client, const sockaddr_in* bind_addr,
                       const sockaddr_in& server, int deadline_ms) {
  pj2::activesock_cb cb = ctrling_callbacks();
  connecter* c = connecter_new(client, "CTRLING", server, bind_addr, SOCK_STREAM, &cb);
  if (!c) {
    bio_log("%-4d: func connecter_new err ", __LINE__);
    return nullptr;
  }
  if (!arm_deadline(c, deadline_ms, &ctrling_deadline_callback)) {
    connecter_destroy(c);
    return nullptr;
  }
  return c;
}

connecter* ctrling_report_new(xstun_client_t* client, const sockaddr_in& server, int deadline_ms,
                              const char* sn, const char* text_a, const char* text_b,
                              int32_t own_delta, int32_t peer_delta, uint32_t elapsed_ms,
                              uint32_t constant, uint32_t status) {
  pj2::activesock_cb cb;
  cb.on_connect_complete = &report_on_connect_complete;
  cb.on_data_read = &report_on_data_read;
  connecter* c = connecter_new(client, "REPORT", server, nullptr, SOCK_STREAM, &cb);
  if (!c) {
    bio_log("%-4d: func connecter_new err ", __LINE__);
    return nullptr;
  }
  xstun_create_msg_report(&c->report_msg, sn, text_a, text_b, own_delta, peer_delta, elapsed_ms,
                          constant, status);
  if (!arm_deadline(c, deadline_ms, &report_destroy_callback)) {
    connecter_destroy(c);
    return nullptr;
  }
  return c;
}
