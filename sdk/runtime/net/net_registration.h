// Registers the socket, UDP socket, connector and acceptor components. It
// runs at program load; running it again changes nothing.
#pragma once

void register_bas_net_interfaces();
