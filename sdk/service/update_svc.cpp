#include "sdk/service/update_svc.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "sdk/connection/md5_crypt.h"
#include "sdk/interface/xml_doc.h"
#include "sdk/runtime/active_object.h"
#include "sdk/runtime/bio_binder.h"
#include "sdk/runtime/log.h"
#include "sdk/runtime/net/connector.h"
#include "sdk/runtime/net/socket.h"
#include "sdk/service/service_result_codes.h"
#include "sdk/service/soap_format.h"
#include "sdk/service/timeout_assist.h"
#include "sdk/service/websvc_reply_fields.h"

namespace {
// Bytes asked for per read; the buffer keeps one more for a terminator.
constexpr unsigned k_read_size = 1023;

// One check: its completion and the buffers its socket steps use. The
// steps hold it, so a check ended early (by a newer one) keeps its buffers
// until its last step has come back.
struct update_check_t {
  bas::callback<void(int, char const*)> done;
  std::string request;
  std::string reply;
  char buffer[k_read_size + 1] = {};
  // Where the body begins in `reply`; 0 while the head is not read.
  size_t body_start = 0;
  size_t content_length = 0;
};
using check_ptr = std::shared_ptr<update_check_t>;

// The number after "Content-Length:" and optional blanks, up to the end
// of its line; nullopt when there is no such number.
std::optional<uint64_t> header_number(std::string_view head, size_t value) {
  while (value < head.size() && (head[value] == ' ' || head[value] == '\t')) ++value;
  uint64_t n = 0;
  size_t digits = 0;
  for (; value < head.size() && std::isdigit(static_cast<unsigned char>(head[value])); ++value) {
    if (n < (uint64_t{1} << 40)) n = n * 10 + static_cast<unsigned>(head[value] - '0');
    ++digits;
  }
  while (value < head.size() && (head[value] == ' ' || head[value] == '\t')) ++value;
  bool line_ends = value == head.size() || head.substr(value, 2) == "\r\n";
  if (digits == 0 || !line_ends) return std::nullopt;
  return n;
}

// A body that is a number as the server answers one: blanks, an optional
// sign, digits, blanks.
bool is_number_body(const char* body) {
  const char* p = body;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return *p == '\0';
}
}  // namespace

int update_read_head(std::string_view reply, size_t cap, size_t* body_start,
                     size_t* content_length) {
  size_t end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return UPDATE_HEAD_NEED_MORE;
  std::string_view head = reply.substr(0, end);
  // Only a header line counts, never the text of another header.
  constexpr std::string_view k_name = "\r\nContent-Length:";
  size_t at = head.find(k_name);
  // Without a length the reply cannot be framed: it waits for the end of
  // the connection or the deadline.
  if (at == std::string_view::npos) return UPDATE_HEAD_NEED_MORE;
  std::optional<uint64_t> length = header_number(head, at + k_name.size());
  if (!length) return static_cast<int>(SVC_ERR_EMPTY_REPLY);
  if (end + 4 > cap || *length > cap - (end + 4)) return UPDATE_HEAD_TOO_LONG;
  size_t space = head.find(' ');
  int status = 0;
  if (space != std::string_view::npos && space < head.find("\r\n")) {
    // atoi of what follows the first space, read within the head.
    std::string after(head.substr(space + 1, 16));
    status = std::atoi(after.c_str());
  }
  if (status <= 0) return static_cast<int>(SVC_ERR_HTTP);
  *body_start = end + 4;
  *content_length = static_cast<size_t>(*length);
  return status == 200 ? 0 : status;
}

class UpdateSvcImpl::UpdateServer : public bas::active_object_tt<UpdateServer> {
 public:
  using done_t = bas::callback<void(int, char const*)>;

  explicit UpdateServer(const service_settings_t& s) : settings_(s) {
    strand_r st = get_strand();
    if (socket_.create()) socket_.set_strand(st);
    if (connector_.create()) connector_.open(st);
    guard_ = bio_new<timeout_assist_t>();
    guard_->set_strand(st);
  }

  ~UpdateServer() {
    // Every step holds the object, so no check is left here; should one
    // be, it still completes once.
    if (current_) i_complete(static_cast<int>(SVC_ERR_TRANSPORT), nullptr);
    guard_->cancel();
    guard_->release();
    if (!connector_.empty()) {
      connector_.close();
      connector_.release();
    }
    if (!socket_.empty()) {
      socket_.close_socket();
      socket_.release();
    }
  }

  void set_param(std::optional<std::string> address, unsigned short port, int client_type,
                 std::optional<std::string> version, std::optional<std::string> os) {
    post_member(&UpdateServer::i_set_param, std::move(address), port, client_type,
                std::move(version), std::move(os));
  }

  void start(done_t done) {
    if (done.empty()) return;
    post_member(&UpdateServer::i_start, std::move(done));
  }

  void i_set_param(const std::optional<std::string>& address, unsigned short port, int client_type,
                   const std::optional<std::string>& version,
                   const std::optional<std::string>& os) {
    if (address) address_ = *address;
    if (version) version_ = *version;
    if (os) os_ = *os;
    port_ = port;
    client_type_ = client_type;
  }

  void i_start(const done_t& done) {
    if (current_) i_complete(static_cast<int>(SVC_ERR_TRANSPORT), nullptr);
    // The connection an earlier check left open.
    socket_.close_socket();
    auto c = std::make_shared<update_check_t>();
    c->done = done;
    current_ = c;
    if (!soap_head_text_ok(address_)) {
      bio_log("update check refused: the address holds CR, LF or a double quote\n");
      return i_complete(static_cast<int>(SVC_ERR_BAD_ARGUMENT), nullptr);
    }
    if (!UpdateSvcImpl::query_value_ok(version_) || !UpdateSvcImpl::query_value_ok(os_)) {
      bio_log("update check refused: the version or system text needs encoding\n");
      return i_complete(static_cast<int>(SVC_ERR_BAD_ARGUMENT), nullptr);
    }
    c->request = i_build_request();
    if (c->request.empty()) {
      bio_log("update check failed: no MD5 digest\n");
      return i_complete(static_cast<int>(SVC_ERR_TRANSPORT), nullptr);
    }
    if (socket_.empty() || connector_.empty())
      return i_complete(static_cast<int>(SVC_ERR_TRANSPORT), nullptr);
    connector_.connect(socket_, address_.c_str(), port_,
                       make_handler<void(int, socket_r)>(&UpdateServer::i_on_connect, c).get());
    guard_->start(settings_.connect_timeout_ms, socket_);
  }

  void i_on_connect(const check_ptr& c, int error, socket_r) {
    if (c != current_) return;
    if (int code = i_step_result(error)) return i_complete(code, nullptr);
    socket_.send(c->request.data(), static_cast<unsigned>(c->request.size()),
                 make_handler<void(unsigned, unsigned)>(&UpdateServer::i_on_send, c).get());
    guard_->start(settings_.send_timeout_ms, socket_);
  }

  void i_on_send(const check_ptr& c, unsigned error, unsigned) {
    if (c != current_) return;
    if (int code = i_step_result(static_cast<int>(error))) return i_complete(code, nullptr);
    i_recv(c);
    // One deadline for the whole reply.
    guard_->start(settings_.reply_timeout_ms, socket_);
  }

  void i_recv(const check_ptr& c) {
    std::memset(c->buffer, 0, sizeof c->buffer);
    socket_.recv_some(c->buffer, k_read_size,
                      make_handler<void(unsigned, unsigned)>(&UpdateServer::i_on_recv, c).get());
  }

  void i_on_recv(const check_ptr& c, unsigned error, unsigned bytes) {
    if (c != current_) return;
    if (guard_->is_timeout()) return i_complete(static_cast<int>(SVC_ERR_TIMEOUT), nullptr);
    // The end of the stream before the whole reply is a failure too.
    if (error != 0 || bytes == 0 || bytes > k_read_size)
      return i_complete(static_cast<int>(SVC_ERR_TRANSPORT), nullptr);
    // By count, not by terminator: a NUL in the reply must not shift the
    // body.
    c->reply.append(c->buffer, bytes);
    if (c->reply.size() > settings_.max_reply_bytes) return i_complete(too_long(), nullptr);
    if (c->body_start == 0) {
      int code =
          update_read_head(c->reply, settings_.max_reply_bytes, &c->body_start, &c->content_length);
      if (code == UPDATE_HEAD_NEED_MORE) return i_recv(c);
      if (code == UPDATE_HEAD_TOO_LONG) return i_complete(too_long(), nullptr);
      if (code != 0) return i_complete(code, nullptr);
    }
    if (c->reply.size() - c->body_start < c->content_length) return i_recv(c);
    // Bytes beyond the framed body are ignored.
    std::string body = c->reply.substr(c->body_start, c->content_length);
    i_complete(0, body.c_str());
  }

 private:
  int i_step_result(int error) {
    guard_->cancel();
    if (guard_->is_timeout()) return static_cast<int>(SVC_ERR_TIMEOUT);
    return error != 0 ? static_cast<int>(SVC_ERR_TRANSPORT) : 0;
  }

  int too_long() const {
    bio_log("update reply refused: longer than %zu bytes\n", settings_.max_reply_bytes);
    return static_cast<int>(SVC_ERR_TRANSPORT);
  }

  std::string i_build_request() const {
    std::string hash = make_hash(client_type_, version_, settings_.update_salt);
    if (hash.empty()) return {};
    for (char& ch : hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string r = "GET /Update.aspx?ctype=" + std::to_string(client_type_);
    // Checked at the start: they go into the query as they stand.
    r += "&version=" + version_;
    if (!os_.empty()) r += "&os=" + os_;
    r += "&hash=" + hash + " HTTP/1.1\r\n";
    r += "Host:" + address_ + ":" + std::to_string(port_) + "\r\n";
    r += "Accept:*/*\r\n";
    r += "Connection:Keep-Alive\r\n";
    r += "\r\n";
    return r;
  }

  // Ends the running check (when it has not ended yet) with the code and,
  // for code 0, the body.
  void i_complete(int code, const char* body) {
    if (current_ == nullptr) return;
    guard_->cancel();
    check_ptr c = std::move(current_);
    current_ = nullptr;
    c->done.i_call(code, code == 0 ? body : nullptr);
  }

  const service_settings_t settings_;
  connector_r connector_;
  socket_r socket_;
  timeout_assist_t* guard_ = nullptr;
  std::string address_;
  uint16_t port_ = 0;
  int client_type_ = 0;
  std::string version_;
  std::string os_;
  check_ptr current_;
};

// ---- UpdateSvcImpl

UpdateSvcImpl::UpdateSvcImpl() : UpdateSvcImpl(service_settings()) {}

UpdateSvcImpl::UpdateSvcImpl(const service_settings_t& settings)
    : server_(bio_new<UpdateServer>(settings)) {}

// A check still running keeps the server alive until it completes.
UpdateSvcImpl::~UpdateSvcImpl() { server_->release(); }

void UpdateSvcImpl::set_param(char const* address, unsigned short port, int client_type,
                              char const* version, char const* os) {
  auto text = [](char const* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
  server_->set_param(text(address), port, client_type, text(version), text(os));
}

void UpdateSvcImpl::get_update_info(callback_m* cb) {
  // Held until the check has completed, so the record outlives the check
  // even when the caller lets it go early.
  bas::callback<void(int, _QVUpdateInfo)> target(cb);
  server_->start(UpdateServer::done_t([target](int code, char const* body) {
    _QVUpdateInfo info;
    if (code == 0) code = read_update_info(body, info);
    target(code, info);
  }));
}

int UpdateSvcImpl::read_update_info(const char* body, _QVUpdateInfo& info) {
  using namespace websvc_fields;
  info = _QVUpdateInfo();
  if (!body) return static_cast<int>(SVC_ERR_EMPTY_REPLY);
  xml_doc_t doc;
  doc.decode_string(body);
  doc.get_root();
  // The server answers a plain number when it has nothing to offer;
  // anything else is no answer, never "nothing to offer".
  if (!doc.has_cursor())
    return is_number_body(body) ? std::atoi(body) : static_cast<int>(SVC_ERR_EMPTY_REPLY);
  child_fixed(doc, "Name", info.Name);
  child_fixed(doc, "Version", info.Version);
  info.Importance = child_int(doc, "Importance", -1);
  info.PackageType = child_int(doc, "PackageType", -1);
  xml_doc_t force(doc);
  if (force.to_child("ForceUpdate")) {
    mem_text t = force.get_string();
    info.ForceUpdate = t && std::strcmp(t.get(), "true") == 0;
  }
  child_fixed(doc, "ReleaseDate", info.ReleaseDate);
  child_fixed(doc, "ReleaseNotes", info.ReleaseNotes);
  child_fixed(doc, "License", info.License);
  child_fixed(doc, "Message", info.Message);
  xml_doc_t files(doc);
  if (!files.to_child("Files")) return 0;
  // One entry per child element; comments and texts between them are none.
  int n = count_elements(files);
  xml_doc_t item(files);
  if (n <= 0 || !item.to_child_element()) {
    info = _QVUpdateInfo();
    return static_cast<int>(SVC_ERR_EMPTY_REPLY);
  }
  // n is bounded by the reply's size cap, so the list is too.
  info.Files = static_cast<update_file_entry*>(
      mem_zalloc(static_cast<uint32_t>(static_cast<size_t>(n) * sizeof(update_file_entry))));
  info.FilesCount = n;
  for (int i = 0; i < n; ++i) {
    update_file_entry& e = info.Files[i];
    mem_text name = item.get_attribute("Name");
    if (name) copy_fixed(e.Name, sizeof e.Name, name.get());
    mem_text text = item.get_string();
    if (text) copy_fixed(e.Text, sizeof e.Text, text.get());
    next_element(item);
  }
  return 0;
}

std::string UpdateSvcImpl::make_hash(int client_type, const std::string& version,
                                     const std::string& salt) {
  return CMD5Crypt::hex_of(std::to_string(client_type) + "-" + version + "-" + salt);
}

bool UpdateSvcImpl::query_value_ok(const std::string& text) {
  for (unsigned char ch : text) {
    if (ch <= 0x20 || ch == 0x7F) return false;
    if (std::strchr("&=+%#", ch)) return false;
  }
  return true;
}

// ---- the component

UpdateSvc_t::UpdateSvc_t() : impl_(new UpdateSvcImpl()) {}

UpdateSvc_t::~UpdateSvc_t() { delete impl_; }

void UpdateSvc_t::get_update_info(char const* address, unsigned short port, int client_type,
                                  char const* version, char const* os, callback_m* cb) {
  impl_->set_param(address, port, client_type, version, os);
  impl_->get_update_info(cb);
}

namespace {
const char k_updatesvc_uid[] = "uid.impl.server.updatesvc";
bio_plain_chain_t<updatesvc_vtbl_t> s_updatesvc_chain;
}  // namespace

void register_updatesvc_interfaces() {
  bio_fill_and_register<UpdateSvc_t>(s_updatesvc_chain, k_updatesvc_uid, [](updatesvc_vtbl_t& v) {
    v.get_update_info = bio_method<&UpdateSvc_t::get_update_info>;
  });
}
