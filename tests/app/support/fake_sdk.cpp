#include "tests/app/support/fake_sdk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core/thread.h"
#include "sdk/interface/account_records.h"
#include "sdk/interface/qvsdk.h"

namespace app_test {

// The interface's result codes the fake gives.
constexpr int kArgument = 0x1000003;
// Answered for a non-null handle whose object has ended: a logged-out device, a closed stream, a
// released tree or a closed LAN search.
constexpr int kEmptyHandle = -1;
// Answered by server_common_command when no reply is queued for the command.
constexpr int kPlatform = 0x700036;

// One node of a handed-out tree; its address is the node handle. tree points back to the owning
// tree, so any node call can check whether that tree was released.
struct FakeSdk::node_t {
  int id = 0;
  int type = 0;
  std::string name;
  std::string sn;
  std::optional<uint64_t> power;
  std::string address;
  bool online = false;
  // Built with name pointing into this node's own name string, or null when the name is empty.
  QVChannelDetail detail{0, nullptr};
  std::vector<std::unique_ptr<node_t>> children;
  tree_t* tree = nullptr;
  std::string guid;  // a device's first detail text
};

// A tree handle. Trees are kept until the fake itself goes, so a released handle stays readable
// and its use can be flagged.
struct FakeSdk::tree_t {
  std::unique_ptr<node_t> root;
  std::vector<std::unique_ptr<node_t>> old_roots;  // left behind by sorts onto a copy
  bool released = false;
};

std::unique_ptr<FakeSdk::node_t> FakeSdk::copyNodes(const node_t& n) {
  auto c = std::make_unique<node_t>();
  c->id = n.id;
  c->type = n.type;
  c->name = n.name;
  c->sn = n.sn;
  c->power = n.power;
  c->address = n.address;
  c->online = n.online;
  c->detail = n.detail;
  c->tree = n.tree;
  c->guid = n.guid;
  for (const auto& k : n.children) c->children.push_back(copyNodes(*k));
  return c;
}

// A device login handle; logged_out makes device_of treat it as ended.
struct FakeSdk::device_t {
  FakeDeviceLogin login;
  bool logged_out = false;
};

// A video stream handle. feedVideoAt delivers to it only after pu_start_video and before
// pu_stop_video or pu_close_video.
struct FakeSdk::video_t {
  device_t* session = nullptr;
  pu_open_video_param param{};
  bool started = false, stopped = false, closed = false;
};

// A server login handle; logged_out marks it ended for session_of and openSessions.
struct FakeSdk::session_t {
  bool logged_out = false;
  std::string user;                              // who signed in
  alignas(8) unsigned char user_info[128] = {};  // stands for the session's user record
};

// Builders for tree specs. Each returns a filled FakeNodeSpec by value, so calls nest, e.g.
// group(..., {online(device(...)), channel(...)}).
FakeNodeSpec group(int id, std::string name, std::vector<FakeNodeSpec> children) {
  FakeNodeSpec g;
  g.id = id;
  g.type = kNodeGroup;
  g.name = std::move(name);
  g.children = std::move(children);
  return g;
}

FakeNodeSpec device(int id, std::string name, std::string sn, int type,
                    std::vector<FakeNodeSpec> children) {
  FakeNodeSpec d;
  d.id = id;
  d.type = type;
  d.name = std::move(name);
  d.sn = std::move(sn);
  d.children = std::move(children);
  return d;
}

// Takes any spec, so online(device(...)) marks a device online.
FakeNodeSpec online(FakeNodeSpec spec) {
  spec.online = true;
  return spec;
}

FakeNodeSpec channel(int id, std::string name, int number, bool is_online) {
  FakeNodeSpec c;
  c.id = id;
  c.type = kNodeChannel;
  c.name = std::move(name);
  c.channel = number;
  c.online = is_online;
  return c;
}

// Without a power value, node_get_power_value answers kArgument for the node.
FakeNodeSpec powered(FakeNodeSpec d, uint64_t power) {
  d.power = power;
  return d;
}

FakeSdk::FakeSdk() = default;
// Frees the blocks the app never passed to sdk_free. Reply blocks came from malloc and channel
// blocks from new[], so each list needs its own release.
FakeSdk::~FakeSdk() {
  for (char* b : reply_blocks_) std::free(b);
  for (char* b : channel_blocks_) delete[] b;
}

// Steps queue per function name and are used once each, first in first out; a call with an empty
// queue gets a default Step.
void FakeSdk::script(const std::string& function, Step step) {
  std::lock_guard<std::mutex> l(m_);
  script_[function].push_back(step);
}

// One hook per function; a second call before that function runs replaces the first.
void FakeSdk::onNextCall(const std::string& function, std::function<void()> fn) {
  std::lock_guard<std::mutex> l(m_);
  onCall_[function] = std::move(fn);
}

// The hook is taken out under the lock and run after the lock is released, so a hook can call into
// the fake without deadlocking on m_.
void FakeSdk::runHook(const std::string& call) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> l(m_);
    auto h = onCall_.find(call);
    if (h == onCall_.end()) return;
    hook = std::move(h->second);
    onCall_.erase(h);
  }
  hook();
}

void FakeSdk::onNextTalkOpened(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(m_);
  onTalkOpened_ = std::move(fn);
}

// Copied. Every later server_get_tree builds a fresh tree from this spec; trees already handed out
// do not change.
void FakeSdk::setTree(const FakeNodeSpec& root) {
  std::lock_guard<std::mutex> l(m_);
  next_tree_ = std::make_unique<FakeNodeSpec>(root);
}

void FakeSdk::setUseTransferService(bool use) {
  std::lock_guard<std::mutex> l(m_);
  use_transfer_ = use;
}

std::vector<std::string> FakeSdk::calls() const {
  std::lock_guard<std::mutex> l(m_);
  return calls_;
}

int FakeSdk::count(const std::string& function) const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), function));
}

void FakeSdk::setUnreadCount(int n) {
  std::lock_guard<std::mutex> l(m_);
  unread_count_ = n;
}

std::vector<int> FakeSdk::unboundDevices() const {
  std::lock_guard<std::mutex> l(m_);
  return unbound_;
}

LoginRequest FakeSdk::lastLogin() const {
  std::lock_guard<std::mutex> l(m_);
  return last_login_;
}

void FakeSdk::setSortMovesToCopy(bool moves) {
  std::lock_guard<std::mutex> l(m_);
  sort_moves_ = moves;
}

// trees_ only grows, so live plus released is every tree handed out so far.
int FakeSdk::liveTrees() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(
      std::count_if(trees_.begin(), trees_.end(), [](auto& t) { return !t->released; }));
}

int FakeSdk::releasedTrees() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(
      std::count_if(trees_.begin(), trees_.end(), [](auto& t) { return t->released; }));
}

std::vector<std::string> FakeSdk::mainThreadCalls() const {
  std::lock_guard<std::mutex> l(m_);
  return main_thread_calls_;
}

std::vector<std::string> FakeSdk::misuse() const {
  std::lock_guard<std::mutex> l(m_);
  return misuse_;
}

// Reads the session's user record storage directly, with no lock and no logged-out check.
_USER_INFO* FakeSdk::userInfoOf(void* server) const {
  return reinterpret_cast<_USER_INFO*>(static_cast<session_t*>(server)->user_info);
}

bool FakeSdk::loggedOut(void* server) const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<session_t*>(server)->logged_out;
}

int FakeSdk::openSessions() const {
  std::lock_guard<std::mutex> l(m_);
  int open = 0;
  for (const auto& s : sessions_) open += s->logged_out ? 0 : 1;
  return open;
}

// The call is logged and its step taken before the hook runs, so a hook sees the call counted. The
// delay follows the hook and runs outside the lock, so other threads keep calling while this one
// waits.
FakeSdk::Step FakeSdk::begin(const std::string& call) {
  // As the live port: no call before the SDK's start has ended.
  if (call != "sdk_init") awaitSdkStart();
  Step step;
  {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back(call);
    if (NSThread::isMainThread()) main_thread_calls_.push_back(call);
    auto& q = script_[call];
    if (!q.empty()) {
      step = q.front();
      q.pop_front();
    }
  }
  runHook(call);
  if (step.delay > 0) NSThread::sleepForTimeInterval(step.delay);
  return step;
}

// A node from a released tree is recorded in misuse but still returned, and the caller carries on;
// the fake keeps every tree, so the pointer still points at a live node.
FakeSdk::node_t* FakeSdk::node_of(void* node, const char* call) {
  auto* n = static_cast<node_t*>(node);
  std::lock_guard<std::mutex> l(m_);
  if (n && n->tree->released) misuse_.push_back(std::string(call) + " on a released tree");
  return n;
}

FakeSdk::tree_t* FakeSdk::tree_of(void* tree, const char* call) {
  auto* t = static_cast<tree_t*>(tree);
  std::lock_guard<std::mutex> l(m_);
  if (t && t->released) misuse_.push_back(std::string(call) + " on a released tree");
  return t;
}

// Besides flagging an ended session, logs the calling thread, the call and the handle, for
// sessionCalls.
FakeSdk::session_t* FakeSdk::session_of(void* server, const char* call) {
  auto* s = static_cast<session_t*>(server);
  std::lock_guard<std::mutex> l(m_);
  if (s && s->logged_out) misuse_.push_back(std::string(call) + " on an ended session");
  session_calls_.push_back({NSThread::currentName(), call, server, {}});
  return s;
}

std::vector<FakeSdk::SessionCall> FakeSdk::sessionCalls() const {
  std::lock_guard<std::mutex> l(m_);
  return session_calls_;
}

// The call and its arguments are recorded before begin, so the record exists even while a scripted
// delay runs.
FakeSdk::Step FakeSdk::account(AccountCall call) {
  {
    std::lock_guard<std::mutex> l(m_);
    account_calls_.push_back(call);
  }
  return begin(call.function);
}

std::vector<FakeSdk::AccountCall> FakeSdk::accountCalls() const {
  std::lock_guard<std::mutex> l(m_);
  return account_calls_;
}

int FakeSdk::server_user_exist(const std::string& host, uint16_t port, const std::string& name,
                               bool* out_exists) {
  const Step step = account({"server_user_exist", host, port, {name}});
  if (!out_exists) return kArgument;
  // *out_exists is left untouched when the scripted result is not 0.
  if (step.result == 0) *out_exists = step.exists;
  return step.result;
}
int FakeSdk::server_register_user_with_email(const std::string& host, uint16_t port,
                                             const std::string& name, const std::string& pass,
                                             const std::string& email) {
  return account({"server_register_user_with_email", host, port, {name, pass, email}}).result;
}
int FakeSdk::server_request_mobile_captcha(const std::string& host, uint16_t port,
                                           const std::string& name, const std::string& mobile) {
  return account({"server_request_mobile_captcha", host, port, {name, mobile}}).result;
}
int FakeSdk::server_reset_password_by_email(const std::string& host, uint16_t port,
                                            const std::string& name, const std::string& email) {
  return account({"server_reset_password_by_email", host, port, {name, email}}).result;
}
int FakeSdk::server_reset_password_by_mobile(const std::string& host, uint16_t port,
                                             const std::string& name, const std::string& newpass,
                                             const std::string& mobile,
                                             const std::string& captcha) {
  return account({"server_reset_password_by_mobile", host, port, {name, newpass, mobile, captcha}})
      .result;
}
int FakeSdk::server_register_user_by_mobile(const std::string& host, uint16_t port,
                                            const std::string& mobile, const std::string& nickname,
                                            const std::string& pass, const std::string& captcha) {
  return account({"server_register_user_by_mobile", host, port, {mobile, nickname, pass, captcha}})
      .result;
}

int FakeSdk::sdk_init() { return begin("sdk_init").result; }

int FakeSdk::server_login(const LoginRequest& param, void** out_server, char* err_text,
                          int err_size) {
  {
    std::lock_guard<std::mutex> l(m_);
    // Recorded before begin, so a hook for server_login can already see the request.
    last_login_ = param;
  }
  const Step step = begin("server_login");
  *out_server = nullptr;
  // Sessions survive a success, a 14 and a refused second attempt.
  if (step.result == 0 || step.result == 14 || step.result == 0x700003) {
    std::lock_guard<std::mutex> l(m_);
    sessions_.push_back(std::make_unique<session_t>());
    sessions_.back()->user = param.user;
    // UseTransferService is written at its field offset in the user record, taken from
    // setUseTransferService; the rest of the record stays zero.
    const int32_t use = use_transfer_ ? 1 : 0;
    std::memcpy(sessions_.back()->user_info + offsetof(_USER_INFO, UseTransferService), &use,
                sizeof use);
    *out_server = sessions_.back().get();
  }
  {
    std::lock_guard<std::mutex> l(m_);
    // Logged even when no session was made; the handle is then null.
    session_calls_.push_back({NSThread::currentName(), "server_login", *out_server, param.user});
  }
  if (step.result != 0 && err_text && err_size > 0) {
    // Fixed text, cut to err_size - 1 characters and always terminated; e.g. err_size 4 gives
    // "ref".
    std::strncpy(err_text, "refused", static_cast<size_t>(err_size) - 1);
    err_text[err_size - 1] = '\0';
  }
  return step.result;
}

int FakeSdk::server_logout(void* server) {
  // begin runs before the handle check, so a null or ended handle still uses up the function's
  // next step.
  const Step step = begin("server_logout");
  auto* s = session_of(server, "server_logout");
  if (!s) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // Logging out an ended session is recorded in misuse by session_of and still answers the step's
  // result.
  s->logged_out = true;
  return step.result;
}

void FakeSdk::setLogoutTimeoutMs(int ms) {
  std::lock_guard<std::mutex> l(m_);
  logout_timeout_ms_ = ms;
}

// Not logged and takes no step.
int FakeSdk::server_logout_timeout_ms() {
  std::lock_guard<std::mutex> l(m_);
  return logout_timeout_ms_;
}

std::string FakeSdk::userOf(void* server) const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<session_t*>(server)->user;
}

int FakeSdk::server_get_group_list(void* server) {
  const Step step = begin("server_get_group_list");
  return session_of(server, "server_get_group_list") ? step.result : kArgument;
}

int FakeSdk::server_get_user_info(void* server, _USER_INFO** out) {
  const Step step = begin("server_get_user_info");
  *out = nullptr;
  auto* s = session_of(server, "server_get_user_info");
  if (!s) return kArgument;
  if (step.result == 0) *out = reinterpret_cast<_USER_INFO*>(s->user_info);
  return step.result;
}

int FakeSdk::server_get_tree(void* server, void** out_tree) {
  const Step step = begin("server_get_tree");
  *out_tree = nullptr;
  if (!session_of(server, "server_get_tree")) return kArgument;
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  // Each successful call adds a new tree, even from the same spec, so each one must be released on
  // its own.
  trees_.push_back(std::make_unique<tree_t>());
  tree_t* t = trees_.back().get();
  if (next_tree_) {
    // Built by hand so every node knows its tree.
    std::vector<std::pair<const FakeNodeSpec*, node_t*>> todo;
    t->root = std::make_unique<node_t>();
    todo.push_back({next_tree_.get(), t->root.get()});
    // Each popped node takes its spec's fields. Its children are created in spec order before they
    // are filled, so child order matches the spec even though the stack fills them last first.
    while (!todo.empty()) {
      auto [spec, node] = todo.back();
      todo.pop_back();
      node->id = spec->id;
      node->type = spec->type;
      node->name = spec->name;
      node->sn = spec->sn;
      // A node's detail text is "guid-" plus its id, e.g. id 7 gives guid-7; node_get_detail_first
      // hands it out for devices.
      node->guid = "guid-" + std::to_string(spec->id);
      node->power = spec->power;
      node->address = spec->address;
      node->online = spec->online;
      node->tree = t;
      node->detail.number = spec->channel;
      // Points into node->name, which is not changed afterwards; an empty name gives null.
      node->detail.name = node->name.empty() ? nullptr : node->name.data();
      for (auto& c : spec->children) {
        node->children.push_back(std::make_unique<node_t>());
        todo.push_back({&c, node->children.back().get()});
      }
    }
  }
  *out_tree = t;
  return 0;
}

// A logged-out session or a closed stream answers -1 from then on, as the
// SDK's emptied holders do; *code says which answer a null result means.
FakeSdk::device_t* FakeSdk::device_of(void* session, int* code) {
  auto* d = static_cast<device_t*>(session);
  std::lock_guard<std::mutex> l(m_);
  *code = d ? kEmptyHandle : kArgument;
  return d && !d->logged_out ? d : nullptr;
}

// Same rule as device_of: a closed stream answers kEmptyHandle, a null one kArgument.
FakeSdk::video_t* FakeSdk::video_of(void* video, int* code) {
  auto* v = static_cast<video_t*>(video);
  std::lock_guard<std::mutex> l(m_);
  *code = v ? kEmptyHandle : kArgument;
  return v && !v->closed ? v : nullptr;
}

int FakeSdk::pu_login(const char* ip, uint16_t port, const char* sn, const char* user,
                      const char* password, int auth_type, void** out_session) {
  FakeDeviceLogin login;
  // Null texts are recorded as empty. A failed argument check returns before any login is stored.
  login.ip = ip ? ip : "";
  login.port = port;
  login.sn = sn ? sn : "";
  login.user = user ? user : "";
  login.password = password ? password : "";
  login.authType = auth_type;
  const Step step = begin("pu_login");
  if (!out_session || !ip || !sn) return kArgument;
  *out_session = nullptr;
  std::lock_guard<std::mutex> l(m_);
  devices_.push_back(std::make_unique<device_t>());
  devices_.back()->login = login;
  if (step.result != 0) {
    devices_.back()->logged_out = true;  // recorded, never handed out
    return step.result;
  }
  *out_session = devices_.back().get();
  return 0;
}

int FakeSdk::pu_login_by_node(void* node, const int connect_param[3], void** out_session) {
  FakeDeviceLogin login;
  login.byNode = true;
  login.node = node;
  // connect_param is copied only when present; a null one then fails the argument check before
  // anything is stored.
  if (connect_param) std::copy(connect_param, connect_param + 3, login.connectParam);
  const Step step = begin("pu_login_by_node");
  if (!out_session || !node || !connect_param) return kArgument;
  *out_session = nullptr;
  // Called only for the released-tree check; the node pointer is stored as given.
  node_of(node, "pu_login_by_node");
  std::lock_guard<std::mutex> l(m_);
  devices_.push_back(std::make_unique<device_t>());
  devices_.back()->login = login;
  if (step.result != 0) {
    devices_.back()->logged_out = true;
    return step.result;
  }
  *out_session = devices_.back().get();
  return 0;
}

// The second argument is ignored.
int FakeSdk::pu_logout(void* session, int) {
  const Step step = begin("pu_logout");
  int code = 0;
  auto* d = device_of(session, &code);
  if (!d) return code;
  std::lock_guard<std::mutex> l(m_);
  // Logging out while any of the device's streams is still unclosed is recorded in misuse; the
  // logout still goes ahead.
  for (auto& v : videos_)
    if (v->session == d && !v->closed) misuse_.push_back("pu_logout with a video still open");
  d->logged_out = true;
  return step.result;
}

int FakeSdk::pu_get_device_info(void* session, _DEVICE_INFO* out) {
  const Step step = begin("pu_get_device_info");
  int code = 0;
  if (!out) return kArgument;
  if (!device_of(session, &code)) return code;
  if (step.result != 0) return step.result;
  std::snprintf(out->dev_name, sizeof out->dev_name, "%s", "Fake camera");
  out->total_channel = 1;
  // A zeroed capacity block for the one channel, with talk audio set to 8000 Hz mono through field
  // offsets. Each call allocates a new block, kept in channel_blocks_ until sdk_free or the fake's
  // destruction.
  char* block = new char[sizeof(_CHANNEL_CAPACITY)]();
  const int talkSample = 8000, talkChannels = 1;
  std::memcpy(block + offsetof(_CHANNEL_CAPACITY, audio_sample), &talkSample, sizeof talkSample);
  std::memcpy(block + offsetof(_CHANNEL_CAPACITY, audio_channel), &talkChannels,
              sizeof talkChannels);
  out->channel[0] = reinterpret_cast<_CHANNEL_CAPACITY*>(block);
  std::lock_guard<std::mutex> l(m_);
  channel_blocks_.push_back(block);
  return 0;
}

int FakeSdk::pu_get_connect_type(void* session, int* out) {
  const Step step = begin("pu_get_connect_type");
  int code = 0;
  if (!out) return kArgument;
  if (!device_of(session, &code)) return code;
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  *out = connect_type_;
  return 0;
}

int FakeSdk::pu_open_video(void* session, const pu_open_video_param* param, void** out_video) {
  const Step step = begin("pu_open_video");
  if (!param || !out_video) return kArgument;
  *out_video = nullptr;
  int code = 0;
  auto* d = device_of(session, &code);
  if (!d) return code;
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  videos_.push_back(std::make_unique<video_t>());
  videos_.back()->session = d;
  // The whole open parameter is copied, including sink and user, so feedVideoAt can later call the
  // sink.
  videos_.back()->param = *param;
  *out_video = videos_.back().get();
  return 0;
}

int FakeSdk::pu_start_video(void* video, _OPEN_VIDEO_RES* out) {
  const Step step = begin("pu_start_video");
  int code = 0;
  if (!out) return kArgument;
  auto* v = video_of(video, &code);
  if (!v) return code;
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  *out = _OPEN_VIDEO_RES{};
  // Reports 352 x 288 at the fps from setVideoFps and echoes the channel that was asked for.
  out->channel = static_cast<uint32_t>(v->param.channel);
  out->image_width = 352;
  out->image_height = 288;
  out->fps = fps_;
  v->started = true;
  return 0;
}

int FakeSdk::pu_stop_video(void* video) {
  const Step step = begin("pu_stop_video");
  int code = 0;
  auto* v = video_of(video, &code);
  if (!v) return code;
  std::lock_guard<std::mutex> l(m_);
  // A stopped stream stays open: feedVideoAt skips it, but pu_close_video is still needed to close
  // it.
  v->stopped = true;
  return step.result;
}

int FakeSdk::pu_close_video(void* video) {
  const Step step = begin("pu_close_video");
  int code = 0;
  auto* v = video_of(video, &code);
  if (!v) return code;
  // As the SDK promises: no sink call runs once the close has returned.
  std::lock_guard<std::mutex> sink(sink_m_);
  // sink_m_ is taken before m_ both here and in feedVideoAt; keeping that order stops the two from
  // waiting on each other.
  std::lock_guard<std::mutex> l(m_);
  v->closed = true;
  return step.result;
}

int FakeSdk::pu_get_area_info(void* session, bool* armed) {
  const Step step = begin("pu_get_area_info");
  int code = 0;
  if (!armed) return kArgument;
  if (!device_of(session, &code)) return code;
  *armed = false;
  // armed reads false whenever the step fails.
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  *armed = armed_;
  return 0;
}

int FakeSdk::node_get_channel_detail(void* node, void** out) {
  const Step step = begin("node_get_channel_detail");
  if (!out) return kArgument;
  *out = nullptr;
  auto* n = node_of(node, "node_get_channel_detail");
  // Only channel nodes have a detail; the answer points at the node's own detail, which lives as
  // long as the fake.
  if (!n || n->type != kNodeChannel) return kArgument;
  *out = &n->detail;
  return step.result;
}

std::vector<FakeDeviceLogin> FakeSdk::deviceLogins() const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<FakeDeviceLogin> out;
  for (auto& d : devices_) out.push_back(d->login);
  return out;
}

// Refused logins are marked logged out, so only logins that were handed out and have not ended are
// counted.
int FakeSdk::openDeviceSessions() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(
      std::count_if(devices_.begin(), devices_.end(), [](auto& d) { return !d->logged_out; }));
}

std::vector<FakeVideoOpen> FakeSdk::videoOpens() const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<FakeVideoOpen> out;
  for (auto& v : videos_)
    out.push_back({v->param.channel, v->param.stream_type, v->param.video_type, v->param.reserved});
  return out;
}

int FakeSdk::openVideos() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(
      std::count_if(videos_.begin(), videos_.end(), [](auto& v) { return !v->closed; }));
}

void FakeSdk::setConnectType(int type) {
  std::lock_guard<std::mutex> l(m_);
  connect_type_ = type;
}

void FakeSdk::setArmed(bool armed) {
  std::lock_guard<std::mutex> l(m_);
  armed_ = armed;
}

void FakeSdk::setVideoFps(int fps) {
  std::lock_guard<std::mutex> l(m_);
  fps_ = fps;
}

int FakeSdk::liveChannelBlocks() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(channel_blocks_.size());
}

int FakeSdk::feedVideo(uint16_t frame_type, const std::vector<uint8_t>& payload) {
  return feedVideoAt(frame_type, 0, payload);
}

int FakeSdk::feedVideoAt(uint16_t frame_type, uint64_t time_ms,
                         const std::vector<uint8_t>& payload) {
  // Each sink gets a buffer holding the _FRAME_INFO header followed by the payload; len counts
  // both, e.g. a 100-byte payload gives sizeof(_FRAME_INFO) + 100.
  std::vector<uint8_t> bytes(sizeof(_FRAME_INFO), 0);
  _FRAME_INFO info{};
  info.frame_type = frame_type;
  info.timestamp = time_ms;
  std::memcpy(bytes.data(), &info, sizeof info);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  std::lock_guard<std::mutex> sink(sink_m_);
  // Sinks run with m_ released, so a sink may call into the fake, but with sink_m_ held, so no
  // close can return while a sink is running.
  std::vector<video_t*> running;
  {
    std::lock_guard<std::mutex> l(m_);
    for (auto& v : videos_)
      if (v->started && !v->stopped && !v->closed) running.push_back(v.get());
  }
  for (video_t* v : running) {
    _FRAME_DATA f{};
    f.info = info;
    f.len = static_cast<uint32_t>(bytes.size());
    f.data = bytes.data();
    v->param.sink(v->param.user, &f, 0);
  }
  // The number of streams that got the frame, 0 when none is running.
  return static_cast<int>(running.size());
}

int FakeSdk::server_unbind_device(void* server, int device_id) {
  const Step step = begin("server_unbind_device");
  if (!session_of(server, "server_unbind_device")) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // The id is recorded even when the step fails.
  unbound_.push_back(device_id);
  return step.result;
}

int FakeSdk::server_get_alarm_history_unread_count(void* server, int* out) {
  const Step step = begin("server_get_alarm_history_unread_count");
  *out = -1;
  if (!session_of(server, "server_get_alarm_history_unread_count")) return kArgument;
  if (step.result != 0) return step.result;
  {
    std::lock_guard<std::mutex> l(m_);
    *out = unread_count_;
  }
  // Runs after the answer is filled and outside the lock, so a slow answer can be scripted apart
  // from the call's own delay.
  if (step.replyDelay > 0) NSThread::sleepForTimeInterval(step.replyDelay);
  return 0;
}

int FakeSdk::tree_get_root(void* tree, void** out_node) {
  const Step step = begin("tree_get_root");
  *out_node = nullptr;
  auto* t = tree_of(tree, "tree_get_root");
  if (!t) return kArgument;
  // A released tree answers kEmptyHandle after tree_of has recorded the misuse. A tree built
  // without a spec has a null root, which is handed out as such.
  if (t->released) return kEmptyHandle;
  *out_node = t->root.get();
  return step.result;
}

int FakeSdk::tree_release(void* tree) {
  const Step step = begin("tree_release");
  auto* t = tree_of(tree, "tree_release");
  if (!t) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // The tree is only marked, and its nodes stay allocated, so later calls through old handles are
  // recorded instead of reaching freed memory. tree_of records a second release.
  t->released = true;
  return step.result;
}

// The last argument is ignored.
int FakeSdk::tree_sort(void* tree, void* node, int) {
  const Step step = begin("tree_sort");
  auto* t = tree_of(tree, "tree_sort");
  auto* n = node_of(node, "tree_sort");
  if (!t || !n) return kArgument;
  // By name, as the tree's default order does for plain names; under the
  // lock, as the tree sorts under its own.
  std::lock_guard<std::mutex> l(m_);
  // With setSortMovesToCopy, sorting the root moves the old root aside and sorts a copy. Node
  // pointers taken before the sort still work but no longer show the new order.
  if (sort_moves_ && n == t->root.get()) {
    t->old_roots.push_back(std::move(t->root));
    t->root = copyNodes(*n);
    n = t->root.get();
  }
  // An old root stays as it was read: its sort sorts the copy.
  for (const auto& o : t->old_roots)
    if (n == o.get()) n = t->root.get();
  // stable_sort keeps nodes with equal names in their previous order; only the node's direct
  // children are sorted.
  std::stable_sort(n->children.begin(), n->children.end(),
                   [](const auto& a, const auto& b) { return a->name < b->name; });
  return step.result;
}

int FakeSdk::tree_find_device_by_sn(void* tree, const char* sn, void** out_node) {
  const Step step = begin("tree_find_device_by_sn");
  *out_node = nullptr;
  auto* t = tree_of(tree, "tree_find_device_by_sn");
  if (!t || !sn) return kArgument;
  if (t->released) return kEmptyHandle;
  std::lock_guard<std::mutex> l(m_);
  // Depth-first with a stack: children are pushed in order and popped last first, so later
  // branches are searched first.
  std::vector<node_t*> todo{t->root.get()};
  while (!todo.empty()) {
    node_t* n = todo.back();
    todo.pop_back();
    if (!n) continue;
    // Only device nodes match. A miss leaves the answer null and still returns the step's result.
    if ((n->type == kNodeDevice || n->type == kNodeMultiChannelDevice) && n->sn == sn) {
      *out_node = n;
      break;
    }
    for (auto& c : n->children) todo.push_back(c.get());
  }
  return step.result;
}

int FakeSdk::node_get_children_count(void* node, int* out) {
  const Step step = begin("node_get_children_count");
  auto* n = node_of(node, "node_get_children_count");
  // On a null node *out is left as it was.
  if (!n) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  *out = static_cast<int>(n->children.size());
  return step.result;
}

int FakeSdk::node_get_child_at(void* node, int index, void** out_child) {
  const Step step = begin("node_get_child_at");
  auto* n = node_of(node, "node_get_child_at");
  // An index past the end answers a null child with the step's result, not an error.
  if (!n || index < 0) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  *out_child = static_cast<size_t>(index) < n->children.size() ? n->children[index].get() : nullptr;
  return step.result;
}

int FakeSdk::node_get_type(void* node, int* out) {
  const Step step = begin("node_get_type");
  *out = 0;
  auto* n = node_of(node, "node_get_type");
  if (!n) return kArgument;
  *out = n->type;
  return step.result;
}

int FakeSdk::node_get_id(void* node, int* out) {
  const Step step = begin("node_get_id");
  *out = -1;
  auto* n = node_of(node, "node_get_id");
  if (!n) return kArgument;
  *out = n->id;
  return step.result;
}

int FakeSdk::node_get_sn(void* node, char** out) {
  const Step step = begin("node_get_sn");
  *out = nullptr;
  auto* n = node_of(node, "node_get_sn");
  // Only a device with an sn answers. The text points into the node and stays valid while the fake
  // lives.
  if (!n || (n->type != kNodeDevice && n->type != kNodeMultiChannelDevice) || n->sn.empty())
    return kArgument;
  *out = n->sn.data();
  return step.result;
}

int FakeSdk::node_get_name(void* node, char** out) {
  const Step step = begin("node_get_name");
  *out = nullptr;
  auto* n = node_of(node, "node_get_name");
  // An empty name answers kArgument, as an empty sn does.
  if (!n || n->name.empty()) return kArgument;
  *out = n->name.data();
  return step.result;
}

int FakeSdk::server_get_server_time(void* server, long* out_time) {
  const Step step = begin("server_get_server_time");
  *out_time = 0;
  if (!session_of(server, "server_get_server_time")) return kArgument;
  // A fixed time on success, 0 otherwise.
  if (step.result == 0) *out_time = 1420077600;
  return step.result;
}

int FakeSdk::server_get_transfer_service_info(void* server) {
  const Step step = begin("server_get_transfer_service_info");
  return session_of(server, "server_get_transfer_service_info") ? step.result : kArgument;
}

namespace {
// Devices in depth-first order; a recorder counts once.
template <class Node>
void collectDevices(Node* n, std::vector<Node*>& out) {
  // A device is collected without looking under it, so its channels are not counted. Groups are
  // searched through, while channels directly under a group and any other type are skipped.
  for (auto& c : n->children) {
    if (c->type == kNodeDevice || c->type == kNodeMultiChannelDevice) {
      out.push_back(c.get());
    } else if (c->type == kNodeGroup) {
      collectDevices(c.get(), out);
    }
  }
}
}  // namespace

int FakeSdk::tree_get_all_device_count(void* tree, int* out) {
  const Step step = begin("tree_get_all_device_count");
  *out = 0;
  auto* t = tree_of(tree, "tree_get_all_device_count");
  if (!t) return kArgument;
  std::vector<node_t*> devices;
  // The list is rebuilt on every call, so indexes follow the tree's current order, including any
  // sort made since.
  if (t->root) collectDevices(t->root.get(), devices);
  *out = static_cast<int>(devices.size());
  return step.result;
}

int FakeSdk::tree_get_all_device_at(void* tree, int index, void** out_node) {
  const Step step = begin("tree_get_all_device_at");
  *out_node = nullptr;
  auto* t = tree_of(tree, "tree_get_all_device_at");
  if (!t || index < 0) return kArgument;
  std::vector<node_t*> devices;
  if (t->root) collectDevices(t->root.get(), devices);
  // An index past the end answers null with the step's result.
  if (static_cast<size_t>(index) < devices.size()) *out_node = devices[index];
  return step.result;
}

int FakeSdk::node_get_power_value(void* node, uint64_t* out) {
  const Step step = begin("node_get_power_value");
  *out = ~uint64_t{0};
  auto* n = node_of(node, "node_get_power_value");
  // With no power value the answer stays all ones and the call returns kArgument.
  if (!n || !n->power) return kArgument;
  *out = *n->power;
  return step.result;
}

int FakeSdk::node_get_address(void* node, char** out) {
  const Step step = begin("node_get_address");
  *out = nullptr;
  auto* n = node_of(node, "node_get_address");
  // As in node_get_sn: devices only, and empty text answers kArgument.
  if (!n || (n->type != kNodeDevice && n->type != kNodeMultiChannelDevice) || n->address.empty())
    return kArgument;
  *out = n->address.data();
  return step.result;
}

int FakeSdk::node_is_online(void* node, bool* out) {
  const Step step = begin("node_is_online");
  auto* n = node_of(node, "node_is_online");
  if (!n || !out) return kArgument;
  *out = n->online;
  return step.result;
}

int FakeSdk::node_group_statistics(void* node, int* online, int* total) {
  const Step step = begin("node_group_statistics");
  if (!online || !total) return kArgument;
  *online = *total = 0;
  auto* start = node_of(node, "node_group_statistics");
  // On a scripted failure both counts stay 0.
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  // Breadth-first through groups and multi-channel devices, counting devices and channels below
  // the start node but not the node itself. E.g. a group holding one online device and a recorder
  // with two channels, one of them online, gives 2 of 3.
  std::vector<node_t*> queue{start};
  for (size_t i = 0; i < queue.size(); ++i) {
    if (!queue[i]) continue;
    for (auto& c : queue[i]->children) {
      if (c->type == kNodeDevice || c->type == kNodeChannel) {
        ++*total;
        if (c->online) ++*online;
      } else if (c->type == kNodeGroup || c->type == kNodeMultiChannelDevice) {
        queue.push_back(c.get());
      }
    }
  }
  return 0;
}

int FakeSdk::video_decoder_create(int codec_type, void** out_decoder) {
  const Step step = begin("video_decoder_create");
  // The real decoder does the work unless the step scripts a failure, which also clears the
  // output.
  if (step.result != 0) {
    if (out_decoder) *out_decoder = nullptr;
    return step.result;
  }
  return ::video_decoder_create(codec_type, out_decoder);
}

int FakeSdk::video_decoder_decode(void* decoder, const void* data, int len, void** out_yuv) {
  const Step step = begin("video_decoder_decode");
  if (step.result != 0) {
    if (out_yuv) *out_yuv = nullptr;
    return step.result;
  }
  const int r = ::video_decoder_decode(decoder, data, len, out_yuv);
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    // live_pictures_ counts decoded pictures not yet passed to yuv_release, so a test can see
    // pictures left unreleased.
    ++live_pictures_;
  }
  return r;
}

int FakeSdk::video_decoder_destroy(void* decoder) {
  // The call is logged and takes a step, but the step's result is ignored and the decoder is
  // always destroyed.
  begin("video_decoder_destroy");
  return ::video_decoder_destroy(decoder);
}

// Plain pass-through, not logged.
int FakeSdk::yuv_get_planes(void* yuv, yuv_planes* out) { return ::yuv_get_planes(yuv, out); }

int FakeSdk::yuv_release(void* yuv) {
  const int r = ::yuv_release(yuv);
  if (r == 0) {
    std::lock_guard<std::mutex> l(m_);
    --live_pictures_;
  }
  return r;
}

int FakeSdk::livePictures() const {
  std::lock_guard<std::mutex> l(m_);
  return live_pictures_;
}

// The function chooses how long server_save_token holds each request, so a test can hold some
// saves longer than others.
void FakeSdk::setTokenHold(std::function<double(const PushTokenRequest&)> seconds) {
  std::lock_guard<std::mutex> l(m_);
  token_hold_ = std::move(seconds);
}

int FakeSdk::server_save_token(void* server, const PushTokenRequest& token) {
  const Step step = begin("server_save_token");
  std::function<double(const PushTokenRequest&)> hold;
  {
    std::lock_guard<std::mutex> l(m_);
    hold = token_hold_;
  }
  // The hold runs before the session check and outside the lock, so a session can end while a save
  // is held; session_of then flags that use.
  if (const double held = hold ? hold(token) : 0; held > 0) NSThread::sleepForTimeInterval(held);
  if (!session_of(server, "server_save_token")) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // Tokens and their sessions are kept in matching order for savedTokens and savedTokenSessions.
  tokens_.push_back(token);
  token_sessions_.push_back(server);
  return step.result;
}

// Replies queue per command and are used once each; a queued nullopt makes that call answer
// kPlatform.
void FakeSdk::scriptCommonReply(const std::string& command, std::optional<CommonReply> reply) {
  std::lock_guard<std::mutex> l(m_);
  common_replies_[command].push_back(std::move(reply));
}

std::vector<FakeSdk::CommonCommand> FakeSdk::commonCommands() const {
  std::lock_guard<std::mutex> l(m_);
  return common_commands_;
}

int FakeSdk::liveReplyBlocks() const {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<int>(reply_blocks_.size());
}

int FakeSdk::server_common_command(void* server, const char* command, const char* body,
                                   char** out_reply, int* out_len) {
  const Step step = begin("server_common_command");
  if (!server || !command || !body || !out_reply || !out_len) return kArgument;
  *out_reply = nullptr;
  *out_len = 0;
  // Called only for the ended-session check and the log; an ended session still gets a reply.
  session_of(server, "server_common_command");
  std::lock_guard<std::mutex> l(m_);
  common_commands_.push_back({command, body});
  // The reply is taken before the step is checked, so a scripted failure still uses up that
  // command's next reply.
  std::optional<CommonReply> reply;
  auto& q = common_replies_[command];
  if (!q.empty()) {
    reply = std::move(q.front());
    q.pop_front();
  }
  if (step.result != 0) return step.result;
  if (!reply) return kPlatform;
  // A terminated copy, as the interface hands out.
  char* block = static_cast<char*>(std::malloc(reply->block.size() + 1));
  std::memcpy(block, reply->block.data(), reply->block.size());
  block[reply->block.size()] = '\0';
  // Kept in reply_blocks_ until sdk_free, so liveReplyBlocks shows replies the app never freed. A
  // negative scripted length reports the block's size, while any other length is reported as
  // given.
  reply_blocks_.push_back(block);
  *out_reply = block;
  *out_len = reply->length >= 0 ? reply->length : static_cast<int>(reply->block.size());
  return 0;
}

// Device-information channel blocks and general command replies.
int FakeSdk::sdk_free(void* p) {
  if (!p) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // Channel blocks are looked up first and freed with delete[], reply blocks with free, matching
  // how each was made.
  auto ch = std::find(channel_blocks_.begin(), channel_blocks_.end(), static_cast<char*>(p));
  if (ch != channel_blocks_.end()) {
    delete[] * ch;
    channel_blocks_.erase(ch);
    return 0;
  }
  auto it = std::find(reply_blocks_.begin(), reply_blocks_.end(), p);
  // A pointer never handed out, or already freed, is recorded in misuse.
  if (it == reply_blocks_.end()) {
    misuse_.push_back("sdk_free of a block not handed out");
    return kArgument;
  }
  std::free(*it);
  reply_blocks_.erase(it);
  return 0;
}

std::vector<PushTokenRequest> FakeSdk::savedTokens() const {
  std::lock_guard<std::mutex> l(m_);
  return tokens_;
}

std::vector<void*> FakeSdk::savedTokenSessions() const {
  std::lock_guard<std::mutex> l(m_);
  return token_sessions_;
}

void FakeSdk::setBoundDeviceId(int id) {
  std::lock_guard<std::mutex> l(m_);
  bound_device_id_ = id;
}

std::vector<FakeSdk::BindCall> FakeSdk::binds() const {
  std::lock_guard<std::mutex> l(m_);
  return binds_;
}

std::vector<FakeSdk::RenameCall> FakeSdk::renames() const {
  std::lock_guard<std::mutex> l(m_);
  return renames_;
}

int FakeSdk::server_bind_device(void* server, const char* sn, const char* key, int* out_device_id) {
  const Step step = begin("server_bind_device");
  if (out_device_id) *out_device_id = 0;
  // Failed argument checks record nothing. Once past them, the sn and key are recorded even when
  // the step fails.
  if (!session_of(server, "server_bind_device") || !sn || !key || !out_device_id) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  binds_.push_back({sn, key});
  if (step.result != 0) return step.result;
  *out_device_id = bound_device_id_;
  return 0;
}

int FakeSdk::server_rename_device(void* server, int device_id, const char* name) {
  const Step step = begin("server_rename_device");
  if (!session_of(server, "server_rename_device") || !name) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  renames_.push_back({device_id, name});
  // Renames are made in the spec, so only trees fetched afterwards carry the new name; every
  // device node with that id is renamed.
  if (step.result != 0 || !next_tree_) return step.result;
  std::vector<FakeNodeSpec*> todo{next_tree_.get()};
  while (!todo.empty()) {
    FakeNodeSpec* n = todo.back();
    todo.pop_back();
    if ((n->type == kNodeDevice || n->type == kNodeMultiChannelDevice) && n->id == device_id)
      n->name = name;
    for (auto& c : n->children) todo.push_back(&c);
  }
  return step.result;
}

// LAN searches.
struct FakeSdk::lan_t {
  // What the open asked for, as lanOpens reports it.
  LanSearchOpen open;
  lan_search_callback sink = nullptr;
  void* user = nullptr;
  bool closed = false;
};

int FakeSdk::lan_search_open(const lan_search_param* param, void** out_search) {
  const Step step = begin("lan_search_open");
  if (!param || !out_search) return kArgument;
  *out_search = nullptr;
  if (step.result != 0) return step.result;
  auto l = std::make_unique<lan_t>();
  l->open.mode = param->mode;
  l->open.period = param->period;
  // textsNull is true only when address, mask and gateway are all null.
  l->open.textsNull = !param->address && !param->mask && !param->gateway;
  l->open.hasSink = param->sink != nullptr;
  l->sink = param->sink;
  l->user = param->user;
  std::lock_guard<std::mutex> g(m_);
  *out_search = l.get();
  lan_searches_.push_back(std::move(l));
  return 0;
}

int FakeSdk::lan_search_probe(void* search) {
  const Step step = begin("lan_search_probe");
  if (!search) return kArgument;
  std::lock_guard<std::mutex> g(m_);
  // A closed search answers kEmptyHandle; like every handle here, it stays in lan_searches_.
  if (static_cast<lan_t*>(search)->closed) return kEmptyHandle;
  return step.result;
}

int FakeSdk::lan_search_close(void* search) {
  const Step step = begin("lan_search_close");
  if (!search) return kArgument;
  // Same lock order as lanReply, lan_sink_m_ and then m_, so the close waits for a reply being
  // delivered and no reply starts after it.
  std::lock_guard<std::mutex> sink(lan_sink_m_);
  std::lock_guard<std::mutex> g(m_);
  auto* l = static_cast<lan_t*>(search);
  if (l->closed) {
    // A second close is recorded and answers kEmptyHandle.
    misuse_.push_back("lan_search_close of a closed search");
    return kEmptyHandle;
  }
  l->closed = true;
  return step.result;
}

// Sends the reply to every open search that has a sink, outside m_ so a sink can call back in;
// returns how many searches got it.
int FakeSdk::lanReply(const _DEVICE_SEARCH_RES_INL& reply, int code) {
  std::lock_guard<std::mutex> sink(lan_sink_m_);
  std::vector<std::pair<lan_search_callback, void*>> sinks;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& l : lan_searches_)
      if (!l->closed && l->sink) sinks.emplace_back(l->sink, l->user);
  }
  for (auto& [fn, user] : sinks) fn(user, reply, code);
  return static_cast<int>(sinks.size());
}

std::vector<FakeSdk::LanSearchOpen> FakeSdk::lanOpens() const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<LanSearchOpen> out;
  for (auto& l : lan_searches_) out.push_back(l->open);
  return out;
}

int FakeSdk::openLanSearches() const {
  std::lock_guard<std::mutex> g(m_);
  int n = 0;
  for (auto& l : lan_searches_) n += l->closed ? 0 : 1;
  return n;
}

void FakeSdk::setAlarms(std::vector<alarm_history_item> alarms, int pageSize) {
  std::lock_guard<std::mutex> l(m_);
  alarms_ = std::move(alarms);
  alarm_page_size_ = pageSize;
}

std::vector<FakeSdk::AlarmFetch> FakeSdk::alarmFetches() const {
  std::lock_guard<std::mutex> l(m_);
  return alarm_fetches_;
}

std::vector<std::string> FakeSdk::markedRead() const {
  std::lock_guard<std::mutex> l(m_);
  return marked_read_;
}

int FakeSdk::server_get_alarm_history(void* server, const char* start, const char* end, int page) {
  const Step step = begin("server_get_alarm_history");
  if (!start || !end || !session_of(server, "server_get_alarm_history")) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  alarm_fetches_.push_back({start, end, page});
  // The previous page is cleared first, so a failed fetch leaves nothing for the count and item
  // calls.
  alarm_page_.clear();
  if (step.result != 0) return step.result;
  // Pages are 1-based and at least 1 item long; e.g. 25 alarms with page size 10 make page 3 items
  // 20 to 24, five in all. A page below 1 starts past the end and gives none.
  const size_t size = static_cast<size_t>(std::max(alarm_page_size_, 1));
  for (size_t i = page >= 1 ? static_cast<size_t>(page - 1) * size : alarms_.size();
       i < alarms_.size() && alarm_page_.size() < size; ++i)
    alarm_page_.push_back(alarms_[i]);
  return 0;
}

int FakeSdk::server_get_alarm_history_count(void* server, int* out) {
  const Step step = begin("server_get_alarm_history_count");
  if (!out || !session_of(server, "server_get_alarm_history_count")) return kArgument;
  // Counts the page kept by the last server_get_alarm_history, not all alarms.
  std::lock_guard<std::mutex> l(m_);
  *out = static_cast<int>(alarm_page_.size());
  return step.result;
}

int FakeSdk::server_get_alarm_history_item(void* server, int index, alarm_history_item* out) {
  const Step step = begin("server_get_alarm_history_item");
  if (!out || !session_of(server, "server_get_alarm_history_item")) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // The index is checked against that same page before the step's result is looked at.
  if (index < 0 || static_cast<size_t>(index) >= alarm_page_.size()) return kArgument;
  if (step.result != 0) return step.result;
  *out = alarm_page_[static_cast<size_t>(index)];
  return 0;
}

int FakeSdk::server_mark_alarm_history_all_read(void* server) {
  const Step step = begin("server_mark_alarm_history_all_read");
  if (!session_of(server, "server_mark_alarm_history_all_read")) return kArgument;
  if (step.result != 0) return step.result;
  std::lock_guard<std::mutex> l(m_);
  unread_count_ = 0;
  return 0;
}

int FakeSdk::server_mark_alarm_history_read(void* server, const char* ids) {
  const Step step = begin("server_mark_alarm_history_read");
  if (!ids || !session_of(server, "server_mark_alarm_history_read")) return kArgument;
  std::lock_guard<std::mutex> l(m_);
  // ids is recorded even when the step fails.
  marked_read_.push_back(ids);
  if (step.result != 0) return step.result;
  // Each successful call lowers the count by one, however many ids it names, and never below 0.
  if (unread_count_ > 0) --unread_count_;
  return 0;
}

int FakeSdk::node_get_detail_first(void* node, void** out) {
  const Step step = begin("node_get_detail_first");
  if (!out) return kArgument;
  *out = nullptr;
  auto* n = node_of(node, "node_get_detail_first");
  if (!n) return kArgument;
  // Only devices have a detail text; other nodes get null with the step's result.
  if (n->type == kNodeDevice || n->type == kNodeMultiChannelDevice) *out = n->guid.data();
  return step.result;
}

}  // namespace app_test
