#include "app/shell/profiles.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/file_writer.h"
#include "platform/foundation/files.h"

using P = PlistValue;

PlistValue toPlist(const StoredAccount& a) {
  return P::array({P::string(a.user), P::string(a.password), P::boolean(a.remember), P::string(""),
                   P::date(a.signedIn), P::string("")});
}

std::optional<StoredAccount> storedAccountFrom(const PlistValue& v) {
  if (v.type() != P::Type::Array || v.count() != 6) return std::nullopt;
  for (size_t i : {0u, 1u, 3u, 5u})
    if (v.at(i).type() != P::Type::String) return std::nullopt;
  StoredAccount a;
  // The box is a boolean number: either form reads as an integer.
  switch (v.at(2).type()) {
    case P::Type::Bool:
      a.remember = v.at(2).asBool();
      break;
    case P::Type::Integer:
      a.remember = v.at(2).asInteger() != 0;
      break;
    default:
      return std::nullopt;
  }
  if (v.at(4).type() != P::Type::Date) return std::nullopt;
  a.user = v.at(0).asString();
  a.password = v.at(1).asString();
  a.signedIn = v.at(4).asDate();
  return a;
}

PlistValue toPlist(const NotificationEntry& e) {
  return P::array(
      {P::string(e.user), P::string(e.pushes), P::string(e.sound), P::string(e.signedIn)});
}

std::optional<NotificationEntry> notificationEntryFrom(const PlistValue& v) {
  if (v.type() != P::Type::Array || v.count() != 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i)
    if (v.at(i).type() != P::Type::String) return std::nullopt;
  return NotificationEntry{v.at(0).asString(), v.at(1).asString(), v.at(2).asString(),
                           v.at(3).asString()};
}

namespace {
// What was handed to "curuserfile"'s writer and not written yet, by path:
// the property list to write, or none for a removal. Readers take it for
// the file.
struct cur_user_change_t {
  uint64_t seq = 0;
  PlistValue list;
};
std::mutex& cur_user_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, cur_user_change_t>& cur_user_queued() {
  static auto* q = new std::map<std::string, cur_user_change_t>;
  return *q;
}

// Lock held: notes `list` (none: a removal) and queues its write; true
// when the writer is to be started, once the lock is let go.
bool queue_cur_user_locked(const std::string& path, PlistValue list) {
  static uint64_t changes = 0;
  const uint64_t seq = ++changes;
  cur_user_queued()[path] = {seq, std::move(list)};
  // Queued under the lock, so the writes keep the order of the notes.
  return FileWriter::of(path).queue([path, seq] {
    PlistValue list;
    {
      std::lock_guard<std::mutex> l(cur_user_mutex());
      auto it = cur_user_queued().find(path);
      // A later change is queued behind this one: it writes.
      if (it == cur_user_queued().end() || it->second.seq != seq) return;
      list = it->second.list;
    }
    // Replaced in one step (or removed), so there is never a moment without
    // a current account or with half of one.
    if (!list.isNone()) {
      if (!NSPropertyListSerialization::writeToFile(list, path, true))
        NSLog("%s: not written", path.c_str());
    } else {
      NSFileManager::defaultManager().removeItemAtPath(path);
    }
    std::lock_guard<std::mutex> l(cur_user_mutex());
    auto it = cur_user_queued().find(path);
    if (it != cur_user_queued().end() && it->second.seq == seq) cur_user_queued().erase(it);
  });
}

// The list as the file will give it back (a date to the second).
PlistValue as_read_back(const PlistValue& list) {
  using S = NSPropertyListSerialization;
  PlistValue back = S::propertyListWithData(S::dataWithPropertyList(list));
  return back.isNone() ? list : back;
}

void hand_cur_user(const std::string& path, PlistValue list) {
  bool start;
  {
    std::lock_guard<std::mutex> l(cur_user_mutex());
    start = queue_cur_user_locked(path, std::move(list));
  }
  if (start) FileWriter::of(path).start();
}
}  // namespace

std::optional<StoredAccount> readCurUserFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> l(cur_user_mutex());
    auto it = cur_user_queued().find(path);
    if (it != cur_user_queued().end()) return storedAccountFrom(it->second.list);
  }
  return storedAccountFrom(NSPropertyListSerialization::propertyListWithContentsOfFile(path));
}

void writeCurUserFile(const std::string& path, const StoredAccount& a) {
  hand_cur_user(path, as_read_back(toPlist(a)));
}

void removeCurUserFile(const std::string& path) { hand_cur_user(path, PlistValue()); }

void editCurUserFile(const std::string& path,
                     const std::function<std::optional<PlistValue>(const PlistValue&)>& edit) {
  bool start = false;
  {
    // Under the lock from the read to the hand-over, so no change handed
    // over meanwhile is lost. The read is of the last change handed over,
    // else of the file (a small one; no write).
    std::lock_guard<std::mutex> l(cur_user_mutex());
    auto it = cur_user_queued().find(path);
    const PlistValue now = it != cur_user_queued().end()
                               ? it->second.list
                               : NSPropertyListSerialization::propertyListWithContentsOfFile(path);
    if (auto next = edit(now)) start = queue_cur_user_locked(path, as_read_back(*next));
  }
  if (start) FileWriter::of(path).start();
}

namespace {
template <class T, class F>
std::optional<std::map<std::string, T>> map_from(const P& v, F from) {
  if (v.type() != P::Type::Dictionary) return std::nullopt;
  std::map<std::string, T> out;
  for (auto& [k, item] : v.asDictionary())
    if (auto e = from(item)) out.emplace(k, *e);
  return out;
}

template <class T, class F>
std::optional<std::map<std::string, T>> read_map(const std::string& path, F from) {
  return map_from<T>(NSPropertyListSerialization::propertyListWithContentsOfFile(path), from);
}

std::optional<AddressList> addresses_from(const P& v) {
  if (v.type() != P::Type::Array) return std::nullopt;
  AddressList out;
  for (auto& item : v.asArray()) {
    if (item.type() != P::Type::String) return std::nullopt;
    out.push_back(item.asString());
  }
  return out;
}

// `from` gives the store's value from a property list, nullopt when the list
// is not of the store's shape.
template <class T, class F>
StoreLoad<T> load_store(const std::string& path, F from) {
  StoreLoad<T> out;
  const PlistFileRead r =
      readPlistStore(path, [&](const PlistValue& v) { return from(v).has_value(); });
  switch (r.status) {
    case PlistFileRead::Status::Ok:
      out.state = StoreState::Read;
      out.value = *from(r.value);
      break;
    case PlistFileRead::Status::Unreadable:
      out.state = StoreState::Unreadable;
      break;
    default:
      out.state = StoreState::Missing;
      break;
  }
  return out;
}

// A change as the writer applies it, without the disk: to `s`, what the file
// holds (or will hold once the changes before it are written).
template <class T>
void apply_change(StoreLoad<T>& s, const std::optional<T>& fallback,
                  const std::function<void(T&)>& change) {
  switch (s.state) {
    case StoreState::Unreadable:
      return;  // never written over
    case StoreState::Read:
      if (change) change(s.value);
      return;
    case StoreState::Missing:
      if (!fallback) return;
      s.value = *fallback;
      if (change) change(s.value);
      s.state = StoreState::Read;
      return;
  }
}

// What the writer of a store makes of one change: the value, what the file
// holds afterwards, and whether it is to be written.
template <class T>
struct plan_t {
  StoreUpdate<T> out;
  StoreLoad<T> after;
  bool write = false;
  // Written as it stands instead of the value (an edit of the list).
  std::optional<PlistValue> edited;
};

template <class T, class Load>
plan_t<T> plan_change(const std::string& path, const std::optional<T>& fallback,
                      const std::function<void(T&)>& change, Load load) {
  plan_t<T> p;
  p.after = load(path);
  const StoreState before = p.after.state;
  apply_change(p.after, fallback, change);
  if (before == StoreState::Unreadable) {
    if (fallback) p.out.value = *fallback;
    if (change) {
      NSLog("%s: not written, it cannot be read", path.c_str());
      change(p.out.value);
    }
    return p;
  }
  p.out.value = p.after.value;
  p.write = p.after.state == StoreState::Read && (before == StoreState::Missing || change);
  return p;
}

// What a store's writer keeps beside the file's queue. Its lock is held
// only to hand work over, to take it and to note what a change left, never
// across the disk.
template <class T>
struct store_writer_t {
  FileWriter* file = nullptr;
  std::mutex m;
  // Changes handed over and not yet done.
  uint64_t queued = 0;
  // The changes handed over whose value the writer has not worked out yet,
  // as readers apply them; and what the file holds once the last change
  // worked out is written (none while the writer is idle: the file says).
  std::deque<std::function<void(StoreLoad<T>&)>> unplanned;
  std::optional<StoreLoad<T>> planned;
  uint64_t plans = 0;
  // Changes handed over that set an in-memory copy, so far.
  uint64_t published = 0;
};

template <class T>
store_writer_t<T>* find_writer(const std::string& path, bool make) {
  // Live for the process: a writer may be at work as it ends.
  static auto* m = new std::mutex;
  static auto* all = new std::map<std::string, store_writer_t<T>*>;
  std::lock_guard<std::mutex> l(*m);
  auto it = all->find(path);
  if (it != all->end()) return it->second;
  if (!make) return nullptr;
  auto* w = new store_writer_t<T>;
  w->file = &FileWriter::of(path);
  all->emplace(path, w);
  return w;
}

// A store as readers see it: what the file holds with the changes handed
// over applied, so a change is seen at once by whoever reads next, without
// waiting for the writer. `load` reads the file.
template <class T, class Load>
StoreLoad<T> read_store(const std::string& path, Load load) {
  store_writer_t<T>* w = find_writer<T>(path, false);
  if (!w) return load(path);
  for (;;) {
    std::vector<std::function<void(StoreLoad<T>&)>> queued;
    std::optional<StoreLoad<T>> s;
    uint64_t plans = 0;
    {
      std::lock_guard<std::mutex> l(w->m);
      if (w->queued == 0) break;
      s = w->planned;
      plans = w->plans;
      queued.assign(w->unplanned.begin(), w->unplanned.end());
    }
    if (!s) {
      // Nothing worked out yet, so nothing written yet: the file holds what
      // the first change will be applied to, unless that changed meanwhile.
      s = load(path);
      std::lock_guard<std::mutex> l(w->m);
      if (w->plans != plans) continue;
    }
    for (auto& apply : queued) apply(*s);
    return *s;
  }
  return load(path);
}

// Queues `run` on the writer, and `apply` for readers until the change's
// value is worked out; `run` gets the number of its in-memory copy (0 when
// it sets none).
template <class T>
void hand_over(store_writer_t<T>& w, bool publishes, std::function<void(StoreLoad<T>&)> apply,
               std::function<void(uint64_t)> run) {
  bool start = false;
  {
    // Queued under the lock, so the jobs run in the order their changes
    // were noted for readers.
    std::lock_guard<std::mutex> l(w.m);
    const uint64_t seq = publishes ? ++w.published : 0;
    ++w.queued;
    w.unplanned.push_back(std::move(apply));
    start = w.file->queue([w = &w, run = std::move(run), seq] {
      run(seq);
      std::lock_guard<std::mutex> l2(w->m);
      if (--w->queued == 0) w->planned.reset();
    });
  }
  if (start) w.file->start();
}

// `plan` works the change out on the writer; `write` writes its value.
template <class T>
StoreTicket<T> hand_job(const std::string& path, std::function<void(StoreLoad<T>&)> apply,
                        std::function<plan_t<T>()> plan,
                        std::function<bool(const T&)> write,
                        std::function<void(const T&)> latestOnMain) {
  auto st = std::make_shared<typename StoreTicket<T>::state_t>();
  store_writer_t<T>& w = *find_writer<T>(path, true);
  const bool publishes = static_cast<bool>(latestOnMain);
  hand_over<T>(
      w, publishes, std::move(apply),
      [st, w = &w, path, plan = std::move(plan), write = std::move(write),
       on = std::move(latestOnMain)](uint64_t seq) {
        plan_t<T> p = plan();
        {
          std::lock_guard<std::mutex> l(w->m);
          w->unplanned.pop_front();
          w->planned = p.after;
          ++w->plans;
        }
        if (p.write)
          p.out.written = p.edited ? NSPropertyListSerialization::writeToFile(*p.edited, path, true)
                                   : write(p.out.value);
        st->result = std::move(p.out);
        // Posted before the ticket is done: what its holder posts next runs
        // after the copy was set.
        if (on)
          performSelectorOnMainThread(
              [w, seq, on, value = st->result.value] {
                {
                  std::lock_guard<std::mutex> l(w->m);
                  if (w->published != seq) return;  // a later change sets it
                }
                on(value);
              },
              false);
        st->done.store(true);
        wakeParkedThreads();
      });
  return StoreTicket<T>(std::move(st));
}

template <class T, class Load, class Write>
StoreTicket<T> hand_change(const std::string& path, StoreChange<T> c, Load load, Write write) {
  auto change = std::make_shared<const StoreChange<T>>(std::move(c));
  return hand_job<T>(
      path, [change](StoreLoad<T>& s) { apply_change(s, change->fallback, change->change); },
      [path, change, load] { return plan_change(path, change->fallback, change->change, load); },
      [path, write](const T& value) { return write(path, value); }, change->latestOnMain);
}

template <class T>
bool write_map(const std::string& path, const std::map<std::string, T>& m) {
  P::Dictionary d;
  for (auto& [k, e] : m) d[k] = toPlist(e);
  return NSPropertyListSerialization::writeToFile(P::dictionary(std::move(d)), path, true);
}
}  // namespace

namespace {
StoreLoad<AccountMap> load_user_profile(const std::string& path) {
  return load_store<AccountMap>(
      path, [](const P& v) { return map_from<StoredAccount>(v, storedAccountFrom); });
}

StoreLoad<NotificationMap> load_notification(const std::string& path) {
  return load_store<NotificationMap>(
      path, [](const P& v) { return map_from<NotificationEntry>(v, notificationEntryFrom); });
}

StoreLoad<AddressList> load_setting(const std::string& path) {
  return load_store<AddressList>(path, addresses_from);
}

// A read that moves nothing aside: a file that is not of the store's shape
// is missing.
template <class T, class Read>
std::optional<T> read_plain(const std::string& path, Read read) {
  StoreLoad<T> s = read_store<T>(path, [read](const std::string& p) {
    StoreLoad<T> out;
    if (auto v = read(p)) {
      out.state = StoreState::Read;
      out.value = std::move(*v);
    }
    return out;
  });
  if (s.state != StoreState::Read) return std::nullopt;
  return std::move(s.value);
}
}  // namespace

std::optional<std::map<std::string, StoredAccount>> readUserProfileFile(const std::string& path) {
  return read_plain<AccountMap>(
      path, [](const std::string& p) { return read_map<StoredAccount>(p, storedAccountFrom); });
}

bool writeUserProfileFile(const std::string& path, const std::map<std::string, StoredAccount>& m) {
  return write_map(path, m);
}

std::optional<std::map<std::string, NotificationEntry>> readNotificationFile(
    const std::string& path) {
  return read_plain<NotificationMap>(path, [](const std::string& p) {
    return read_map<NotificationEntry>(p, notificationEntryFrom);
  });
}

bool writeNotificationFile(const std::string& path,
                           const std::map<std::string, NotificationEntry>& m) {
  return write_map(path, m);
}

std::optional<std::vector<std::string>> readSettingFile(const std::string& path) {
  return read_plain<AddressList>(path, [](const std::string& p) {
    return addresses_from(NSPropertyListSerialization::propertyListWithContentsOfFile(p));
  });
}

bool writeSettingFile(const std::string& path, const std::vector<std::string>& list) {
  P::Array a;
  for (auto& s : list) a.push_back(P::string(s));
  return NSPropertyListSerialization::writeToFile(P::array(std::move(a)), path, true);
}

std::string profileFilePath(const std::string& name) {
  return NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true)[0] + "/" +
         name + ".plist";
}

StoreLoad<AccountMap> loadUserProfileFile(const std::string& path) {
  return read_store<AccountMap>(path, load_user_profile);
}

StoreLoad<NotificationMap> loadNotificationFile(const std::string& path) {
  return read_store<NotificationMap>(path, load_notification);
}

StoreLoad<AddressList> loadSettingFile(const std::string& path) {
  return read_store<AddressList>(path, load_setting);
}

template <class T>
struct StoreTicket<T>::state_t {
  std::atomic<bool> done{false};
  StoreUpdate<T> result;  // set before done
};

template <class T>
bool StoreTicket<T>::done() const {
  return s_->done.load();
}

template <class T>
StoreUpdate<T> StoreTicket<T>::wait() const {
  auto s = s_;
  parkThreadUntil([s] { return s->done.load(); });
  return s->result;
}

template class StoreTicket<AccountMap>;
template class StoreTicket<NotificationMap>;
template class StoreTicket<AddressList>;

StoreTicket<AccountMap> changeUserProfileFile(const std::string& path, StoreChange<AccountMap> c) {
  return hand_change(path, std::move(c), load_user_profile, writeUserProfileFile);
}

StoreTicket<NotificationMap> changeNotificationFile(const std::string& path,
                                                    StoreChange<NotificationMap> c) {
  return hand_change(path, std::move(c), load_notification, writeNotificationFile);
}

StoreTicket<AddressList> changeSettingFile(const std::string& path, StoreChange<AddressList> c) {
  return hand_change(path, std::move(c), load_setting, writeSettingFile);
}

namespace {
P accounts_plist(const AccountMap& m) {
  P::Dictionary d;
  for (auto& [k, e] : m) d[k] = toPlist(e);
  return P::dictionary(std::move(d));
}
}  // namespace

StoreTicket<AccountMap> editUserProfilePlist(
    const std::string& path, std::function<std::optional<PlistValue>(const PlistValue&)> edit,
    AccountMap fallback, std::function<void(const AccountMap&)> latestOnMain) {
  auto e = std::make_shared<const decltype(edit)>(std::move(edit));
  auto from = [](const P& v) { return map_from<StoredAccount>(v, storedAccountFrom); };
  return hand_job<AccountMap>(
      path,
      [e, from](StoreLoad<AccountMap>& s) {
        if (s.state != StoreState::Read) return;
        if (auto next = (*e)(accounts_plist(s.value)))
          if (auto accounts = from(*next)) s.value = std::move(*accounts);
      },
      [path, e, from, fallback = std::move(fallback)] {
        plan_t<AccountMap> p;
        const PlistFileRead r = NSPropertyListSerialization::readPropertyListFile(path);
        auto accounts = r.status == PlistFileRead::Status::Ok ? from(r.value) : std::nullopt;
        if (r.status == PlistFileRead::Status::Unreadable) {
          p.after.state = StoreState::Unreadable;
        } else if (!accounts) {
          p.after.state = StoreState::Missing;  // as the stores read it
        } else {
          p.after.state = StoreState::Read;
          p.after.value = std::move(*accounts);
          if (auto next = (*e)(r.value)) {
            p.write = true;
            p.edited = std::move(*next);
            if (auto edited = from(*p.edited)) p.after.value = std::move(*edited);
          }
        }
        p.out.value = p.after.state == StoreState::Read ? p.after.value : fallback;
        return p;
      },
      nullptr, std::move(latestOnMain));
}

void removeProfileWriteLeftovers() {
  for (const char* name : {"curuserfile", "userprofile", "notificationfile", "settingfile"})
    NSPropertyListSerialization::removeAtomicWriteLeftovers(profileFilePath(name));
}
