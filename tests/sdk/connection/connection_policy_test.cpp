// The connect policies against their decision tables, over every
// combination of policy, deciding path, outcome, the states of the other
// two paths, and whether every result is in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/connection/connect_path.h"
#include "sdk/connection/connect_policy.h"

namespace {

constexpr int F = connect_policy_t::k_failed;
constexpr int S = connect_policy_t::k_succeeded;
constexpr int P = connect_policy_t::k_pending;
constexpr int D = CONNECT_PATH_TYPE_DIRECT;
constexpr int N = CONNECT_PATH_TYPE_NAT;
constexpr int R = CONNECT_PATH_TYPE_RELAY;

// States of the three paths when decide runs (the deciding path's own state
// is its outcome already).
struct states_t {
  int direct, nat, relay;
  int of(int type) const { return type == D ? direct : type == N ? nat : relay; }
};

enum class policy_kind { def, relay_first };

// One row of a decision table: when `when` holds for the states, decide
// must answer `report` and clear the flag exactly when `clears`.
struct row_t {
  policy_kind policy;
  int path;
  bool ok;
  const char* text;
  std::function<bool(const states_t&)> when;
  bool report;
  bool clears;
};

// The states when `path` decides with outcome ok and the two other paths,
// in path-type order, are a and b.
states_t states_for(int path, bool ok, int a, int b) {
  states_t s{P, P, P};
  int n = 0;
  for (int t : {D, N, R}) {
    int v = t == path ? (ok ? S : F) : n++ == 0 ? a : b;
    (t == D ? s.direct : t == N ? s.nat : s.relay) = v;
  }
  return s;
}

// The other device path of a device path.
int other_of(int path) { return path == D ? N : D; }

// The results-outstanding tables, row by row.
std::vector<row_t> outstanding_rows() {
  std::vector<row_t> rows;
  for (int p : {D, N}) {
    int o = other_of(p);
    rows.push_back({policy_kind::def, p, true, "other device path succeeded",
                    [o](const states_t& s) { return s.of(o) == S; }, false, false});
    rows.push_back({policy_kind::def, p, true, "other device path pending or failed",
                    [o](const states_t& s) { return s.of(o) != S; }, true, true});
    rows.push_back({policy_kind::def, p, false, "other failed, relay done",
                    [o](const states_t& s) { return s.of(o) == F && s.relay != P; }, true, true});
    rows.push_back({policy_kind::def, p, false, "other pending or succeeded, or relay pending",
                    [o](const states_t& s) { return s.of(o) != F || s.relay == P; }, false,
                    false});
    rows.push_back({policy_kind::relay_first, p, true, "other or relay succeeded",
                    [o](const states_t& s) { return s.of(o) == S || s.relay == S; }, false,
                    false});
    rows.push_back({policy_kind::relay_first, p, true, "neither succeeded, relay failed",
                    [o](const states_t& s) { return s.of(o) != S && s.relay == F; }, true, true});
    rows.push_back({policy_kind::relay_first, p, true, "neither succeeded, relay pending",
                    [o](const states_t& s) { return s.of(o) != S && s.relay == P; }, true,
                    false});
    rows.push_back({policy_kind::relay_first, p, false, "any",
                    [](const states_t&) { return true; }, false, false});
  }
  rows.push_back({policy_kind::def, R, true, "direct or NAT succeeded",
                  [](const states_t& s) { return s.direct == S || s.nat == S; }, false, false});
  rows.push_back({policy_kind::def, R, true, "direct and NAT failed",
                  [](const states_t& s) { return s.direct == F && s.nat == F; }, true, true});
  rows.push_back({policy_kind::def, R, true, "neither succeeded, one pending",
                  [](const states_t& s) {
                    return s.direct != S && s.nat != S && (s.direct == P || s.nat == P);
                  },
                  true, false});
  rows.push_back({policy_kind::def, R, false, "any", [](const states_t&) { return true; }, false,
                  false});
  rows.push_back({policy_kind::relay_first, R, true, "any", [](const states_t&) { return true; },
                  true, true});
  rows.push_back({policy_kind::relay_first, R, false, "any", [](const states_t&) { return true; },
                  false, false});
  return rows;
}

// The all-in rules: the flag is always cleared.
bool all_in_report(policy_kind k, int path, const states_t& s) {
  bool device_succeeded = s.direct == S || s.nat == S;
  if (k == policy_kind::def) return path == R ? !device_succeeded : true;
  return path == R ? true : s.relay != S;
}

std::unique_ptr<connect_policy_t> make(policy_kind k) {
  if (k == policy_kind::def) return std::unique_ptr<connect_policy_t>(default_connect_policy_t::create());
  return std::unique_ptr<connect_policy_t>(relay_first_connect_policy_t::create());
}

// Runs one decision: the two other paths' states set first, then the
// deciding path's outcome and decide, as the front does.
struct decision_t {
  bool report;
  int keep_waiting;
};
decision_t run(policy_kind k, int path, bool ok, const states_t& others, int finished) {
  auto p = make(k);
  p->set_path_count(3);
  p->set_finished_count(finished);
  for (int t : {D, N, R})
    if (t != path && others.of(t) != P) p->set_result(t, others.of(t) == S);
  p->set_result(path, ok);
  int keep = 1;
  bool report = p->decide(ok ? 0 : 0x40900105, path, &keep);
  return {report, keep};
}

std::string describe(policy_kind k, int path, bool ok, const states_t& s, int finished) {
  return std::string(k == policy_kind::def ? "default" : "relay-first") + " path " +
         std::to_string(path) + (ok ? " success" : " failure") + " states d/n/r " +
         std::to_string(s.direct) + "/" + std::to_string(s.nat) + "/" + std::to_string(s.relay) +
         " finished " + std::to_string(finished) + " of 3";
}

TEST(Policy, TruthTableWithResultsOutstanding) {
  std::vector<row_t> rows = outstanding_rows();
  int checked = 0;
  for (policy_kind k : {policy_kind::def, policy_kind::relay_first})
    for (int path : {D, N, R})
      for (bool ok : {true, false})
        for (int a : {S, F, P})
          for (int b : {S, F, P})
            // "finished" past the path count counts as outstanding too.
            for (int finished : {1, 2, 4}) {
              states_t s = states_for(path, ok, a, b);
              std::string what = describe(k, path, ok, s, finished);

              const row_t* match = nullptr;
              int matches = 0;
              for (const row_t& r : rows)
                if (r.policy == k && r.path == path && r.ok == ok && r.when(s)) {
                  match = &r;
                  ++matches;
                }
              ASSERT_EQ(matches, 1) << "table rows must partition the cases: " << what;

              decision_t d = run(k, path, ok, s, finished);
              EXPECT_EQ(d.report, match->report) << what << " (" << match->text << ")";
              EXPECT_EQ(d.keep_waiting, match->clears ? 0 : 1) << what << " (" << match->text
                                                                 << ")";
              ++checked;
            }
  EXPECT_EQ(checked, 2 * 3 * 2 * 9 * 3);
}

TEST(Policy, TruthTableWithAllResultsIn) {
  for (policy_kind k : {policy_kind::def, policy_kind::relay_first})
    for (int path : {D, N, R})
      for (bool ok : {true, false})
        for (int a : {S, F, P})
          for (int b : {S, F, P}) {
            states_t s = states_for(path, ok, a, b);
            decision_t d = run(k, path, ok, s, 3);
            std::string what = describe(k, path, ok, s, 3);
            EXPECT_EQ(d.report, all_in_report(k, path, s)) << what;
            EXPECT_EQ(d.keep_waiting, 0) << what;
          }
}

TEST(Policy, OtherPathTypesAreNeverReported) {
  for (policy_kind k : {policy_kind::def, policy_kind::relay_first})
    for (int type : {CONNECT_PATH_TYPE_TIMEOUT, 4, -1}) {
      for (int finished : {2, 3}) {
        auto p = make(k);
        p->set_path_count(3);
        p->set_finished_count(finished);
        p->set_result(type, true);
        EXPECT_EQ(p->state(D), P);
        EXPECT_EQ(p->state(N), P);
        EXPECT_EQ(p->state(R), P);
        int keep = 1;
        EXPECT_FALSE(p->decide(0, type, &keep));
        EXPECT_EQ(keep, finished == 3 ? 0 : 1) << "all in clears the flag for any type";
      }
    }
}

// Sequences as the front drives them: each arrival counts, then the
// outcome is set and decided.
struct driver_t {
  std::unique_ptr<connect_policy_t> p;
  int finished = 0;
  int keep = 1;
  driver_t(policy_kind k, int paths) : p(make(k)) { p->set_path_count(paths); }
  void arrive() { p->set_finished_count(++finished); }
  bool outcome(int type, bool ok) {
    p->set_result(type, ok);
    return p->decide(ok ? 0 : 0x40900105, type, &keep);
  }
  bool next(int type, bool ok) {
    arrive();
    return outcome(type, ok);
  }
};

TEST(Policy, RelayOnlyConnectionIsReportedAndEndsTheWait) {
  driver_t d(policy_kind::def, 1);
  EXPECT_TRUE(d.next(R, true));
  EXPECT_EQ(d.keep, 0);
}

TEST(Policy, DefaultTakesTheFirstDeviceSuccessOnly) {
  driver_t d(policy_kind::def, 3);
  EXPECT_TRUE(d.next(D, true));
  EXPECT_EQ(d.keep, 0);
  EXPECT_FALSE(d.next(N, true));
}

TEST(Policy, DefaultReportsOnlyTheLastOfThreeFailures) {
  driver_t d(policy_kind::def, 3);
  EXPECT_FALSE(d.next(D, false));
  EXPECT_FALSE(d.next(N, false));
  EXPECT_EQ(d.keep, 1);
  EXPECT_TRUE(d.next(R, false));
  EXPECT_EQ(d.keep, 0);
}

TEST(Policy, RelayFirstPassesADeviceSuccessThenTheRelay) {
  driver_t d(policy_kind::relay_first, 3);
  EXPECT_TRUE(d.next(D, true));
  EXPECT_EQ(d.keep, 1);
  EXPECT_TRUE(d.next(R, true));
  EXPECT_EQ(d.keep, 0);
  EXPECT_FALSE(d.next(N, true)) << "all in, the relay succeeded";
}

TEST(Policy, ATimeOutRecordMakesLaterOutcomesOutstanding) {
  // Two paths; the manager's time-out record counts as a result, so the
  // last real result finds the finished count past the path count and is
  // decided as outstanding.
  driver_t d(policy_kind::relay_first, 2);
  d.arrive();                     // the time-out record
  EXPECT_TRUE(d.next(D, false));  // 2 of 2: all in, reported
  EXPECT_EQ(d.keep, 0);
  EXPECT_FALSE(d.next(R, false));  // 3 of 2: a relay failure is held back
}

TEST(Policy, PathCountIsSetOnce) {
  auto p = make(policy_kind::def);
  p->set_path_count(2);
  p->set_path_count(3);
  EXPECT_EQ(p->path_count(), 2);
}

TEST(Policy, ConnectTypeThreeChoosesRelayFirst) {
  for (int ct : {0, 1, 2, 3, 4, 6, 1024}) {
    std::unique_ptr<connect_policy_t> p(create_connect_policy(ct));
    bool relay_first = dynamic_cast<relay_first_connect_policy_t*>(p.get()) != nullptr;
    EXPECT_EQ(relay_first, ct == 3) << ct;
  }
}

}  // namespace
