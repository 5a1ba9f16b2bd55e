// UPnP port mapping: a worker thread asks the home gateway to forward a
// random external TCP port to a listener on the phone, checks the mapping
// periodically, and publishes the external address and port as the
// phone's UPnP transport. A device that connects there and sends its
// serial number is reported to the traversal client with status 7.
//
// Mappings carry a lease (permanent only where the gateway takes nothing
// else) that the periodic check renews. Every mapping the worker adds is
// remembered until the gateway confirms its removal or its lease runs out:
// what an interrupted cycle left on a gateway is removed before the next
// mapping is added there, and what is held is removed when the worker
// stops or, for a bounded time, when the process ends normally.
//
// The state is process-wide and belongs to the client that initialised
// it; upnp_stop ends the worker, removes the mapping from the gateway and
// waits for the connection readers.
#pragma once
#include <cstdint>

#include "sdk/nat2/pj2/ioqueue.h"
#include "sdk/nat2/pj2/pool.h"
#include "sdk/nat2/xstun_client.h"

constexpr size_t UPNP_ADDR_MAX = 46;
constexpr size_t UPNP_PORT_TEXT_MAX = 6;
// What a device sends on the mapped port: its serial number field.
constexpr size_t UPNP_SN_READ_MAX = 32;
// Stack of the worker: miniupnpc's discovery and description parsing keep
// several kilobytes of buffers on the stack.
constexpr size_t UPNP_THREAD_STACK = 256 * 1024;
// The listener binds a random local port in this range.
constexpr uint16_t UPNP_LISTEN_PORT_MIN = 1024;
constexpr uint16_t UPNP_LISTEN_PORT_MAX = 2048;
constexpr int UPNP_LISTEN_BIND_TRIES = 10;
constexpr int UPNP_LISTEN_BACKLOG = 100;
// External ports are picked below this.
constexpr int UPNP_EXTERNAL_PORT_LIMIT = 32768;
// The gateway's answer to a port already mapped to someone else.
constexpr int UPNP_ERR_CONFLICT = 718;
// No such mapping (to a query or a deletion).
constexpr int UPNP_ERR_NO_SUCH_ENTRY = 714;
// A gateway that keeps mappings only without a lease.
constexpr int UPNP_ERR_ONLY_PERMANENT = 725;

// -1 when the state belongs to a running worker of another client, or a
// part cannot be made.
int upnp_init(xstun_client_t* client, bool start_thread);
// Ends the worker of this client (removing its mapping), waits for its
// connection readers and frees the state's parts. Nothing for another
// client. False when the process is ending and the exit handler has let
// the worker run on: its parts stay, and the client (whose lock, I/O
// queue and pool factory the worker uses) must stay as well.
bool upnp_stop(xstun_client_t* client);
// Adds (or renews) the TCP mapping ext_port -> lan_addr:internal_port on
// the gateway's control URL with a lease of *lease_s seconds (0: none). A
// gateway that takes only permanent mappings (725) gets one, and *lease_s
// becomes 0. The gateway's answer: 0 or its error code.
int upnp_add_mapping(const char* control_url, const char* service, const char* ext_port,
                     const char* internal_port, const char* lan_addr, int* lease_s);
// addr_out holds UPNP_ADDR_MAX + 1 bytes. "0.0.0.0" and 0 without a mapping.
int upnp_get_mapped_addr(char* addr_out, uint16_t* port_out);
int upnp_set_mapped_addr(const char* addr, const char* port);
// A listening active socket on a random port of 0.0.0.0 whose connections
// go to the readers; null on failure.
pj2::activesock_t* upnp_listen(pj2::pool_t* pool, xstun_client_t* client, uint16_t* port_out);
