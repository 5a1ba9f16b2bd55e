// The net port: one TCP link to a device. It reads the frames that arrive,
// hands each to the command or listener it belongs to, and writes the
// frames that its commands send, one socket write per frame.
//
// P is the protocol tag (qv_v1_protocol or qv_v2_protocol). Its header size
// decides everything that differs between the versions:
//   - 12 or 16 header bytes read and written;
//   - the sequence word of a registered command: 0 on version 1, the next
//     number of the port's counter (1, 2, ...; never 0) on version 2;
//   - matching of a received frame to a command: by code family on
//     version 1, by sequence word only on version 2.
//
// Everything runs on the port's strand. Owners:
//   port->set_strand(session_strand);
//   port->error_callback = ...; port->close_command_callback = ...;
//   port->bind_socket(sock);                     // starts reading
//   port->post_member(&port_t::i_add_command, cmd);
//   cmd->send(cmd->header, cmd->body);            // queued on the strand
//   ...
//   port->close();                                // i_do_close: close_port
//   port->release();
//
// Dispatch of a received frame, first step that takes it wins:
//   1. not a request: the first matching open command, streaming list
//      first;
//   2. a request: the first matching open incoming command (its
//      send_callback);
//   3. a request: a new incoming command, told to request_callback (only
//      kept while a request listener is bound);
//   4. otherwise unhandled_frame_callback.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "sdk/protocol/net_port_command.h"
#include "sdk/protocol/net_port_header.h"
#include "sdk/protocol/protocol_result_codes.h"
#include "sdk/runtime/active_object.h"
#include "sdk/runtime/buffer.h"
#include "sdk/runtime/net/socket.h"

namespace net {

template <class P>
class net_port_tt : public bas::active_object_tt<net_port_tt<P>> {
  using base = bas::active_object_tt<net_port_tt<P>>;

 public:
  using protocol = P;
  using header_t = net_port_header_t;
  using command_t = net_port_command_tt<net_port_header_t>;
  using command_ref = retained<command_t*>;
  using command_list = std::vector<command_t*>;
  static constexpr uint32_t header_size = P::header_size;

  // Reader states: reading chunks into the port's read buffer, or the rest
  // of one body too large for it straight into its own block.
  enum : int { k_read_start = 0, k_read_body = 1, k_read_chunk = 2 };
  // The read buffer starts small (an idle link only sees heartbeats) and
  // grows up to k_read_buffer_max when frames do not fit; a larger frame's
  // body is read into its own block.
  static constexpr uint32_t k_read_buffer_min = 4096;
  static constexpr uint32_t k_read_buffer_max = 256 * 1024;

  // One queued frame; holds one reference on body (may be null).
  struct send_item {
    header_t header;
    buffer* body;
  };

  bool closed = false;
  // Socket hooks, bound to this port (no reference) for one link at a time.
  bas::callback<void(int, int)> read_callback;
  // The reader's own completion: the socket already completes on the port's
  // strand, so it runs there at once instead of being queued a second time.
  bas::callback<void(unsigned, unsigned)> read_done_callback;
  bas::callback<void(int, int)> write_callback;
  bas::callback<void(int)> socket_error_callback;
  // Copied into the commands' send and close paths.
  typename command_t::frame_callback send_request_callback;
  typename command_t::close_callback_t close_request_callback;
  // Listeners.
  bas::callback<void(unsigned)> error_callback;
  bas::callback<void(header_t, buffer*)> unhandled_frame_callback;
  bas::callback<void(command_t*)> request_callback;
  bas::callback<void()> bind_hook;
  bas::callback<void(command_t*)> close_command_callback;

  socket_r socket;  // one reference while bound
  header_t read_header{};
  int read_state = k_read_start;
  uint8_t* read_buffer = nullptr;  // read_capacity bytes; [read_begin, read_end) not yet taken
  uint32_t read_capacity = 0;
  uint32_t read_begin = 0;
  uint32_t read_end = 0;
  uint32_t body_length = 0;
  uint32_t body_filled = 0;       // bytes of body_block read so far
  uint8_t* body_block = nullptr;  // body_length + 1 bytes, the last one 0
  uint64_t link_generation = 0;   // moves on with every close
  std::deque<send_item> send_queue;
  send_item writing{};
  buffer* write_output = nullptr;  // set exactly while a write is in progress
  uint64_t sequence_counter = 0;
  command_list one_shot_commands;
  command_list streaming_commands;
  command_list one_shot_requests;
  command_list streaming_requests;
  // Frames handed to the socket, one write each.
  uint64_t socket_writes = 0;

  net_port_tt() = default;
  virtual ~net_port_tt();

  // Strand handling: every time the port gets a strand its internal
  // callbacks are bound (where empty) and moved onto it.
  void set_strand(strand_r s);
  strand_r get_strand();
  void i_open_step() { bind_internal(); }

  // Reading and dispatch.
  void bind_socket(socket_r s);
  bool is_open() const { return !closed && !socket.empty(); }
  void i_read_commands();
  void on_socket_read(int err, int bytes);
  void on_read_done(unsigned err, unsigned bytes);
  void on_error(int err);
  command_t* find_command(uint32_t command_word, uint32_t sequence) const;
  command_t* find_request(uint32_t command_word, uint32_t sequence) const;

  // Registry, sending and closing.
  void i_add_command(command_ref cmd);
  uint32_t next_sequence();
  command_t* find_streaming_command(uint32_t command_word, uint32_t sequence) const;
  // Whether a stream of this command's kind still runs on the port. A
  // closed stream leaves the list only on a later turn of the strand; it
  // keeps nothing busy meanwhile.
  bool has_open_stream(uint32_t command_word) const;
  void do_send_request(header_t h, retained<buffer*> body);
  void i_send_command(header_t h, retained<buffer*> body);
  void i_send_command_ex(command_ref cmd);
  void on_socket_write(int err, int bytes);
  void do_close_request(command_t* cmd);
  void close_port();

  // Active-object steps: i_do_close closes the port; the last release
  // empties the internal callbacks so late calls through copies reach
  // nothing.
  void i_close_step() { close_port(); }
  void x_pre_delete();

  // The matching rule of the protocol tag.
  static bool matches(const command_t* cmd, uint32_t command_word, uint32_t sequence);

 private:
  void bind_internal();
  void bind_socket_hooks();
  void retire_socket_hooks();
  void request_chunk();
  bool take_frames();
  void dispatch();
  bool deliver_answer(const header_t& h, const retained<buffer*>& body);
  bool deliver_request(const header_t& h, const retained<buffer*>& body);
  bool accept_request(const header_t& h, const retained<buffer*>& body);
  void deliver_unmatched(const header_t& h, const retained<buffer*>& body);
  void write_next();
  void drop_writing();
  static command_t* find_in(const command_list& a, const command_list& b, uint32_t command_word,
                            uint32_t sequence);
};

extern template class net_port_tt<qv_v1_protocol>;
extern template class net_port_tt<qv_v2_protocol>;

}  // namespace net
