// The object behind "uid.impl.bas.net.connector"; users hold connector_r.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>

#include "sdk/runtime/active_object.h"
#include "sdk/runtime/net/connector.h"

namespace bas {

class connector_t : public active_object_tt<connector_t> {
 public:
  void connect(socket_r& s, const char* host, unsigned short port, callback_m* cb);
  int connect_il(socket_r& s, const char* host, unsigned short port);

  // The lookup's answer for one attempt, on the connector's strand.
  // `closes` is the socket's close count when the attempt began: a caller
  // that closed the socket meanwhile gets ECANCELED, not a new connection.
  void i_handle_resolve(const boost::system::error_code& ec,
                        const boost::asio::ip::tcp::resolver::results_type& results,
                        unsigned short port, uint64_t closes, const retained<socket_r>& extra,
                        const callback<void(int, socket_r)>& cb);
  // Completion of one attempt, on the connector's strand; `extra` is the
  // socket reference connect took, dropped once the result is handed on.
  void i_handle_connect(const boost::system::error_code& ec, const retained<socket_r>& extra,
                        const callback<void(int, socket_r)>& cb);
};

}  // namespace bas
