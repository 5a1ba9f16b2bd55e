#include "sdk/protocol/net_port.h"

#include <algorithm>
#include <cstring>

#include "sdk/runtime/mem.h"

namespace net {

namespace {
template <class C>
void release_all(C& list) {
  for (auto* c : list)
    if (c) c->release();
  list.clear();
}

// Removes the first entry equal to c; true when there was one.
template <class C, class T>
bool remove_first(C& list, T* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

template <class C, class T>
bool listed(const C& list, T* c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

// Listeners get plain pointers. One with a strand of its own is called
// later, so the call holds a reference on what the pointer names until it
// has run.
template <class K, class... A, class... V>
void call_keeping(const bas::callback<void(A...)>& cb, const K& keep, V... values) {
  strand_r s = cb.get_strand();
  if (s.empty()) {
    cb.i_call(values...);
    return;
  }
  bas::callback<void()> later([cb, keep, values...] { cb.i_call(values...); });
  s.post(later.get());
}
}  // namespace

template <class P>
net_port_tt<P>::~net_port_tt() {
  // Owners close the port before the last release; this only covers one
  // that did not, so no socket keeps reading into freed memory.
  close_port();
}

// ---------------------------------------------------------------------------
// Strand and internal callbacks

template <class P>
void net_port_tt<P>::set_strand(strand_r s) {
  base::set_strand(s);
  bind_internal();
  // The reader runs inside the socket's completions: they must come on the
  // port's strand.
  if (!socket.empty()) socket.set_strand(this->strand);
}

template <class P>
strand_r net_port_tt<P>::get_strand() {
  bool had = !this->strand.empty();
  strand_r s = base::get_strand();
  if (!had) bind_internal();
  return s;
}

template <class P>
void net_port_tt<P>::bind_internal() {
  if (this->strand.empty()) return;
  bind_socket_hooks();
  if (send_request_callback.empty())
    send_request_callback =
        command_t::frame_callback::template from_memfun<net_port_tt, &net_port_tt::do_send_request>(
            this);
  if (close_request_callback.empty())
    close_request_callback =
        command_t::close_callback_t::template from_memfun<net_port_tt,
                                                          &net_port_tt::do_close_request>(this);
  send_request_callback.set_strand(this->strand);
  close_request_callback.set_strand(this->strand);
}

template <class P>
void net_port_tt<P>::bind_socket_hooks() {
  if (read_callback.empty())
    read_callback =
        decltype(read_callback)::template from_memfun<net_port_tt, &net_port_tt::on_socket_read>(
            this);
  if (write_callback.empty())
    write_callback =
        decltype(write_callback)::template from_memfun<net_port_tt, &net_port_tt::on_socket_write>(
            this);
  if (socket_error_callback.empty())
    socket_error_callback =
        decltype(socket_error_callback)::template from_memfun<net_port_tt, &net_port_tt::on_error>(
            this);
  if (read_done_callback.empty())
    read_done_callback =
        decltype(read_done_callback)::template from_memfun<net_port_tt, &net_port_tt::on_read_done>(
            this);
  read_callback.set_strand(this->strand);
  write_callback.set_strand(this->strand);
  socket_error_callback.set_strand(this->strand);
}

// A link's completions are queued on the strand; one that is still queued
// when the link closes must not reach the next link's reader or writer, so
// the hooks of a link die with it and the next link gets new ones.
template <class P>
void net_port_tt<P>::retire_socket_hooks() {
  read_callback.clear_functor();
  read_done_callback.clear_functor();
  write_callback.clear_functor();
  socket_error_callback.clear_functor();
  read_callback = nullptr;
  read_done_callback = nullptr;
  write_callback = nullptr;
  socket_error_callback = nullptr;
}

template <class P>
void net_port_tt<P>::x_pre_delete() {
  retire_socket_hooks();
  send_request_callback.clear_functor();
  close_request_callback.clear_functor();
}

// ---------------------------------------------------------------------------
// Binding and reading

template <class P>
void net_port_tt<P>::bind_socket(socket_r s) {
  if (s.empty()) return;
  close_port();
  socket = s;
  socket.retain();
  get_strand();
  bind_socket_hooks();
  socket.set_strand(this->strand);
  socket.hook_on_recv(read_callback.get());
  socket.hook_on_send(write_callback.get());
  socket.hook_on_error(socket_error_callback.get());
  bind_hook();
  closed = false;
  this->post_member(&net_port_tt::i_read_commands);
}

template <class P>
void net_port_tt<P>::i_read_commands() {
  if (socket.empty()) return;
  read_state = k_read_start;
  on_socket_read(0, 0);
}

template <class P>
void net_port_tt<P>::request_chunk() {
  read_state = k_read_chunk;
  if (!read_buffer) {
    read_capacity = k_read_buffer_min;
    read_buffer = static_cast<uint8_t*>(mem_malloc(read_capacity));
  }
  if (read_begin == read_end) {
    read_begin = read_end = 0;
  } else if (read_end == read_capacity) {
    std::memmove(read_buffer, read_buffer + read_begin, read_end - read_begin);
    read_end -= read_begin;
    read_begin = 0;
  }
  socket.recv_some(read_buffer + read_end, read_capacity - read_end, read_done_callback.get());
}

template <class P>
void net_port_tt<P>::on_read_done(unsigned err, unsigned bytes) {
  // A failed read is also reported to the error hook, which closes the port.
  if (err != 0 || !is_open()) return;
  if (read_state == k_read_chunk) {
    if (bytes == 0 || bytes > read_capacity - read_end) return;
    read_end += bytes;
  } else if (read_state == k_read_body) {
    if (bytes > body_length - body_filled) return;
    body_filled += bytes;
  }
  on_socket_read(0, static_cast<int>(bytes));
}

// Cuts every whole frame out of the read buffer and dispatches it. False
// when the port closed or a header was malformed: nothing more is read.
template <class P>
bool net_port_tt<P>::take_frames() {
  const uint64_t generation = link_generation;
  while (read_end - read_begin >= header_size) {
    read_header = header_decode(read_buffer + read_begin, header_size);
    if (header_is_malformed(read_header)) {
      on_error(static_cast<int>(NET_PORT_ERR_MALFORMED));
      return false;
    }
    body_length = read_header.length;
    const uint64_t whole = uint64_t(header_size) + body_length;
    const uint32_t have = read_end - read_begin;
    if (have < whole) {
      if (whole <= k_read_buffer_max) {
        if (whole > read_capacity) {
          uint32_t cap = read_capacity;
          while (cap < whole) cap *= 2;
          cap = std::min(cap, k_read_buffer_max);
          auto* grown = static_cast<uint8_t*>(mem_malloc(cap));
          std::memcpy(grown, read_buffer + read_begin, have);
          mem_free(read_buffer);
          read_buffer = grown;
          read_capacity = cap;
          read_begin = 0;
          read_end = have;
        }
        return true;
      }
      // Too large for the buffer: its body goes straight into its block.
      body_block = static_cast<uint8_t*>(mem_malloc(body_length + 1));
      body_block[body_length] = 0;  // bodies read as NUL-terminated text
      body_filled = have - header_size;
      std::memcpy(body_block, read_buffer + read_begin + header_size, body_filled);
      read_begin = read_end = 0;
      read_state = k_read_body;
      return true;
    }
    if (body_length > 0) {
      body_block = static_cast<uint8_t*>(mem_malloc(body_length + 1));
      std::memcpy(body_block, read_buffer + read_begin + header_size, body_length);
      body_block[body_length] = 0;
    }
    read_begin += static_cast<uint32_t>(whole);
    dispatch();
    // A callback of the dispatch may have closed the port, or closed it
    // and bound another link.
    if (generation != link_generation || !is_open()) return false;
  }
  return true;
}

template <class P>
void net_port_tt<P>::on_socket_read(int err, int) {
  // A failed read is also reported to the error hook, which closes the port.
  if (err != 0) return;
  if (!is_open()) return;
  switch (read_state) {
    case k_read_start:
      read_begin = read_end = 0;
      request_chunk();
      break;
    case k_read_chunk:
      if (!take_frames()) return;
      if (read_state == k_read_body) {
        socket.recv_some(body_block + body_filled, body_length - body_filled,
                         read_done_callback.get());
        return;
      }
      request_chunk();
      break;
    case k_read_body:
      if (body_filled < body_length) {
        socket.recv_some(body_block + body_filled, body_length - body_filled,
                         read_done_callback.get());
        return;
      }
      {
        const uint64_t generation = link_generation;
        dispatch();
        if (generation != link_generation || !is_open()) return;
      }
      request_chunk();
      break;
    default:
      break;
  }
}

template <class P>
void net_port_tt<P>::dispatch() {
  retained<buffer*> body;
  if (body_block) {
    body = retained<buffer*>::adopt(buffer::create(body_block, static_cast<int>(body_length)));
    body_block = nullptr;
  }
  const header_t h = read_header;
  if (deliver_answer(h, body)) return;
  if (deliver_request(h, body)) return;
  if (accept_request(h, body)) return;
  deliver_unmatched(h, body);
}

template <class P>
bool net_port_tt<P>::deliver_answer(const header_t& h, const retained<buffer*>& body) {
  if (is_request(h.command)) return false;
  command_t* c = find_command(h.command, h.sequence);
  if (!c) return false;
  // The receiver may close the command or the port; both stay valid here.
  command_ref keep(c);
  c->active_time = command_t::now();
  typename command_t::frame_callback cb = c->response_callback;
  cb(h, body);
  return true;
}

template <class P>
bool net_port_tt<P>::deliver_request(const header_t& h, const retained<buffer*>& body) {
  if (!is_request(h.command)) return false;
  command_t* c = find_request(h.command, h.sequence);
  if (!c) return false;
  command_ref keep(c);
  typename command_t::frame_callback cb = c->send_callback;
  cb(h, body);
  return true;
}

template <class P>
bool net_port_tt<P>::accept_request(const header_t& h, const retained<buffer*>& body) {
  if (!is_request(h.command)) return false;
  // Nobody would answer it: keeping a command per request would grow the
  // lists for the life of the link (on version 2 with every new sequence).
  if (request_callback.empty()) return true;
  command_t* c = command_t::create();
  c->response_callback = send_request_callback;
  c->close_callback = close_request_callback;
  c->header = h;
  c->body = body;
  (is_streaming_code(h.command) ? streaming_requests : one_shot_requests).push_back(c);
  call_keeping(request_callback, command_ref(c), c);
  return true;
}

template <class P>
void net_port_tt<P>::deliver_unmatched(const header_t& h, const retained<buffer*>& body) {
  call_keeping(unhandled_frame_callback, body, h, body.get());
}

template <class P>
bool net_port_tt<P>::matches(const command_t* cmd, uint32_t command_word, uint32_t sequence) {
  if constexpr (P::header_size >= 16)
    return cmd->header.sequence == sequence;
  else
    return family_matches(command_word, cmd->header.command);
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_in(const command_list& a,
                                                            const command_list& b,
                                                            uint32_t command_word,
                                                            uint32_t sequence) {
  // A command that closed on an earlier frame of the same read is still
  // listed (its removal runs on a later turn of the strand); on version 1
  // it would take the answer meant for the next command of its kind.
  for (const command_list* l : {&a, &b})
    for (command_t* c : *l)
      if (c && c->is_open && matches(c, command_word, sequence)) return c;
  return nullptr;
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_command(uint32_t command_word,
                                                                 uint32_t sequence) const {
  return find_in(streaming_commands, one_shot_commands, command_word, sequence);
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_request(uint32_t command_word,
                                                                 uint32_t sequence) const {
  return find_in(streaming_requests, one_shot_requests, command_word, sequence);
}

template <class P>
typename net_port_tt<P>::command_t* net_port_tt<P>::find_streaming_command(
    uint32_t command_word, uint32_t sequence) const {
  return find_in(streaming_commands, command_list(), command_word, sequence);
}

template <class P>
bool net_port_tt<P>::has_open_stream(uint32_t command_word) const {
  for (const command_t* c : streaming_commands)
    if (c && c->is_open && matches(c, command_word, 0)) return true;
  return false;
}

template <class P>
void net_port_tt<P>::on_error(int err) {
  if (closed) return;
  close_port();
  error_callback(static_cast<unsigned>(err));
}

// ---------------------------------------------------------------------------
// Registry and sending

template <class P>
uint32_t net_port_tt<P>::next_sequence() {
  if constexpr (P::header_size < 16) {
    return 0;
  } else {
    // 0 marks frames of no command; the 32 bits on the wire skip it also
    // when the 64-bit counter passes a multiple of 2^32.
    uint64_t v;
    do {
      v = __atomic_add_fetch(&sequence_counter, 1, __ATOMIC_ACQ_REL);
    } while (static_cast<uint32_t>(v) == 0);
    return static_cast<uint32_t>(v);
  }
}

template <class P>
void net_port_tt<P>::i_add_command(command_ref cmd) {
  if (cmd.empty()) return;
  get_strand();  // the send and close paths exist once the port has a strand
  command_t* c = cmd.get();
  c->header.sequence = next_sequence();
  c->send_callback = send_request_callback;
  c->close_callback = close_request_callback;
  (is_streaming_code(c->header.command) ? streaming_commands : one_shot_commands).push_back(c);
  c->retain();
}

template <class P>
void net_port_tt<P>::do_send_request(header_t h, retained<buffer*> body) {
  this->post_member(&net_port_tt::i_send_command, h, std::move(body));
}

template <class P>
void net_port_tt<P>::i_send_command(header_t h, retained<buffer*> body) {
  if (!is_open()) return;
  send_item item{h, body.detach()};
  if (write_output) {
    send_queue.push_back(item);
    return;
  }
  writing = item;
  write_next();
}

template <class P>
void net_port_tt<P>::write_next() {
  if (!is_open()) {
    drop_writing();
    return;
  }
  write_output = buffer::create_empty();
  // The header bytes are copied into the output: the socket may still be
  // writing them after the port has moved on or closed.
  const bool heartbeat_first = writing.header.command == NET_LIVE_VIDEO_REQUEST_WORD;
  const uint32_t n = heartbeat_first ? 2 * header_size : header_size;
  auto* block = static_cast<uint8_t*>(mem_malloc(n));
  uint8_t* at = block;
  if (heartbeat_first) {
    header_encode(header_t{NET_CMD_HEARTBEAT, 0, 0, 0}, at, header_size);
    at += header_size;
  }
  header_encode(writing.header, at, header_size);
  buffer::append_block(write_output, block, static_cast<int>(n), 0, &mem_free, nullptr);
  if (writing.body) buffer::append_buffer(write_output, writing.body);
  ++socket_writes;
  socket.send_buffer(write_output, nullptr);
}

template <class P>
void net_port_tt<P>::drop_writing() {
  if (writing.body) buffer::release(writing.body);
  if (write_output) buffer::release(write_output);
  writing = send_item{};
  write_output = nullptr;
}

template <class P>
void net_port_tt<P>::on_socket_write(int err, int) {
  drop_writing();
  // A failed write also reaches the error hook, which closes the port.
  if (err != 0) return;
  if (!is_open() || send_queue.empty()) return;
  writing = send_queue.front();
  send_queue.pop_front();
  write_next();
}

template <class P>
void net_port_tt<P>::i_send_command_ex(command_ref cmd) {
  if (cmd.empty()) return;
  cmd->send(cmd->header, retained<buffer*>());
}

template <class P>
void net_port_tt<P>::do_close_request(command_t* cmd) {
  if (!cmd) return;
  if (!listed(streaming_commands, cmd) && !listed(one_shot_commands, cmd) &&
      !listed(one_shot_requests, cmd) && !listed(streaming_requests, cmd))
    return;
  cmd->send_callback = nullptr;
  cmd->close_callback = nullptr;
  int removed = 0;
  if (is_streaming_code(cmd->header.command)) {
    removed += remove_first(streaming_commands, cmd);
    removed += remove_first(streaming_requests, cmd);
  } else {
    removed += remove_first(one_shot_commands, cmd);
    removed += remove_first(one_shot_requests, cmd);
  }
  call_keeping(close_command_callback, command_ref(cmd), cmd);
  for (int i = 0; i < removed; ++i) cmd->release();
}

template <class P>
void net_port_tt<P>::close_port() {
  closed = true;
  if (!socket.empty()) {
    socket.hook_on_recv(nullptr);
    socket.hook_on_send(nullptr);
    socket.hook_on_error(nullptr);
    // Closing aborts the pending transfers before anything below is freed.
    socket.close_socket();
    socket.release();
    socket = socket_r();
  }
  retire_socket_hooks();
  for (command_list* l :
       {&one_shot_requests, &streaming_requests, &one_shot_commands, &streaming_commands}) {
    for (command_t* c : *l) {
      if (!c) continue;
      c->send_callback = nullptr;
      // Its removal has nothing left to find.
      c->close_callback = nullptr;
    }
    release_all(*l);
  }
  for (send_item& item : send_queue)
    if (item.body) buffer::release(item.body);
  send_queue.clear();
  drop_writing();
  if (body_block) {
    mem_free(body_block);
    body_block = nullptr;
  }
  if (read_buffer) {
    mem_free(read_buffer);
    read_buffer = nullptr;
  }
  read_capacity = read_begin = read_end = 0;
  ++link_generation;
}

template class net_port_tt<qv_v1_protocol>;
template class net_port_tt<qv_v2_protocol>;

}  // namespace net
