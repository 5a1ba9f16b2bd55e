// Group and device management, account, contact, push token, privacy and
// session operations against the simulated platform: exact request bodies,
// the shared reply rules, and each operation's own reply.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/service/service_result_codes.h"
#include "sdk/service/websvc_devices.h"
#include "tests/sdk/service/websvc_test_support.h"
#include "tests/support/loopback_peer.h"

namespace {

using qvsim::platform_reply_t;
using qvsim::soap_ok;
using servicetest::flag_t;
using servicetest::SessionTest;

using value_t = std::tuple<int, int>;
using code_t = std::tuple<int>;

// The operation element's children as "path=text", depth first; an
// element with elements below it gives no line of its own unless it is
// empty.
void list_children(xml_doc_t at, const std::string& prefix, std::vector<std::string>& out) {
  // Returns without adding lines when the element has no children.
  if (!at.to_child()) return;
  do {
    // In a do-while, continue jumps to the condition, so next_sibling still advances past the text
    // node.
    if (at.child_count() < 0) continue;  // text between elements
    std::string path = prefix + at.name();
    // The copy probes the grandchildren while `at` stays on the current element for the sibling
    // walk.
    xml_doc_t probe(at);
    bool nested = false;
    if (probe.to_child()) {
      // Only an element grandchild makes this element nested; text alone leaves it a leaf with a
      // "path=text" line.
      do nested = nested || probe.child_count() >= 0;
      while (probe.next_sibling());
    }
    // Nested paths join with "/": <g><Devices><int32>3</int32></Devices></g> gives
    // "g/Devices/int32=3", while an empty <Devices/> gives "g/Devices=".
    if (nested) {
      list_children(at, path + "/", out);
      continue;
    }
    // An element without text still gets a line, with nothing after "=".
    mem_text t = at.get_string();
    out.push_back(path + "=" + (t ? t.get() : ""));
  } while (at.next_sibling());
}

// Parses a request body and lists the children of soap:Body/op in document order.
std::vector<std::string> request_elements(const std::string& body, const std::string& op) {
  xml_doc_t doc;
  EXPECT_EQ(doc.decode_string(body.c_str()), 0) << body;
  doc.get_root();
  std::vector<std::string> out;
  // A missing Body or operation records a failure and yields an empty list, so the row's
  // comparison fails as well.
  if (!doc.to_child("soap:Body") || !doc.to_child(op.c_str())) {
    ADD_FAILURE() << "no " << op << " in " << body;
    return out;
  }
  list_children(doc, "", out);
  return out;
}

// Every test starts signed in as alice and holds the session's device tree, which is released
// before the session is torn down.
class ManageTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(sign_in("alice", "alice-Pa55"), flag_t(0, true));
    tree = ws.get_tree();
  }
  void TearDown() override {
    tree.release();
    SessionTest::TearDown();
  }
  // value_t is (code, value) and code_t is (code); the code is 0 on success or an SVC_ERR_ value.
  value_t value_call(std::function<void(callback_m*)> start) { return call<int, int>(start); }
  code_t code_call(std::function<void(callback_m*)> start) { return call<int>(start); }

  device_manager_r tree;
};

// Each row starts an operation with no completion and compares the request the platform received,
// element by element and in order.
TEST_F(ManageTest, RequestBodies) {
  int32_t three[] = {3, 1, 2};
  // The device ids 3, 1, 2 must reach the body in that order. The second group, with a null
  // comment and no devices, yields an empty Comment and an empty Devices element.
  _QVGroupInfo with_devices{5, const_cast<char*>("Shop"), const_cast<char*>("c"), 2, three, 3};
  _QVGroupInfo without{6, const_cast<char*>("Empty"), nullptr, 0, nullptr, 0};
  struct row {
    const char* operation;
    std::function<void()> start;  // without a completion
    std::vector<std::string> elements;
  } rows[] = {
      {"AddGroup",
       [&] { ws.add_group("Yard", "Back", 0, nullptr); },
       {"name=Yard", "comment=Back", "parentID=0"}},
      {"DeleteGroup", [&] { ws.delete_group(12, nullptr); }, {"groupID=12"}},
      {"ModifyGroup",
       [&] { ws.modify_group(with_devices, nullptr); },
       {"g/ID=5", "g/Name=Shop", "g/Comment=c", "g/ParentID=2", "g/Devices/int32=3",
        "g/Devices/int32=1", "g/Devices/int32=2"}},
      {"ModifyGroup",
       [&] { ws.modify_group(without, nullptr); },
       {"g/ID=6", "g/Name=Empty", "g/Comment=", "g/ParentID=0", "g/Devices="}},
      {"MoveGroup", [&] { ws.move_group(9, 4, nullptr); }, {"groupID=9", "parentID=4"}},
      {"BindDevice", [&] { ws.bind_device("QV1", "pw", nullptr); }, {"sn=QV1", "pass=pw"}},
      {"UnbindDevice", [&] { ws.unbind_device(101, nullptr); }, {"deviceID=101"}},
      {"RenameDevice",
       [&] { ws.rename_device(101, "Hall", nullptr); },
       {"deviceID=101", "newName=Hall"}},
      {"ChangeDeviceGroup",
       [&] { ws.change_device_group(101, 8, nullptr); },
       {"deviceID=101", "groupID=8"}},
      {"RegisterUser", [&] { ws.register_user("n", "p", nullptr); }, {"name=n", "pass=p"}},
      {"RegisterAndBindUser",
       [&] { ws.register_and_bind_user("n", "p", "QV2", "bp", nullptr); },
       {"name=n", "pass=p", "sn=QV2", "bindpass=bp"}},
      {"ModifyPassword",
       [&] { ws.modify_password("o", "n", nullptr); },
       {"oldPass=o", "newPass=n"}},
      {"AuthenticateWithCaptcha",
       [&] { ws.authenticate_with_captcha("n", "p", nullptr, nullptr); },
       {"name=n", "pass=p", "captcha="}},
      {"Request2StepCaptcha",
       [&] { ws.request_2_step_captcha("n", 3, nullptr); },
       {"name=n", "type=3"}},
      {"UserExists", [&] { ws.user_exist("alice", nullptr); }, {"userName=alice"}},
      {"RegisterUserWithMobile",
       [&] { ws.register_user_with_mobile("n", "p", "138", "c1", nullptr); },
       {"name=n", "pass=p", "mobile=138", "captcha=c1"}},
      {"RegisterUserWithEmail",
       [&] { ws.register_user_with_email("n", "p", "e@x.invalid", nullptr); },
       {"name=n", "pass=p", "email=e@x.invalid"}},
      {"RequestMobileCaptcha",
       [&] { ws.request_mobile_captcha("n", "138", nullptr); },
       {"name=n", "mobile=138"}},
      {"RequestMobileAuthCode",
       [&] { ws.request_mobile_auth_code("n", "139", nullptr); },
       {"name=n", "mobile=139"}},
      {"ResetPasswordByEMail",
       [&] { ws.reset_password_by_email("n", "e@x.invalid", nullptr); },
       {"name=n", "email=e@x.invalid"}},
      {"ResetPasswordByMobile",
       [&] { ws.reset_password_by_mobile("n", "np", "138", "c2", nullptr); },
       {"name=n", "newpass=np", "mobile=138", "captcha=c2"}},
      {"UpdateDeviceConfigForLinkManInfo",
       [&] { ws.update_device_config_for_linkman_info("a", "b", 7, "Li", "138", "Road", nullptr); },
       {"deviceID=7", "linkmanName=Li", "linkmanMobile=138", "linkmanAddress=Road"}},
      {"SetPrivacy",
       [&] { ws.set_privacy("QV1,QV2", 1, nullptr); },
       {"sns=QV1,QV2", "privacyStatus=1"}},
      {"GetPrivacy", [&] { ws.get_privacy("QV1", nullptr); }, {"sn=QV1"}},
      {"GetSessionLeftTime", [&] { ws.get_session_left_time(nullptr); }, {}},
      {"Version", [&] { ws.get_server_version(nullptr); }, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.operation);
    // The count taken before the call lets the new request be read at index `before` once
    // wait_requests sees it.
    size_t before = platform.requests().size();
    r.start();
    ASSERT_TRUE(platform.wait_requests(before + 1));
    const qvsim::platform_request_t req = platform.requests()[before];
    EXPECT_EQ(req.operation, r.operation);
    EXPECT_TRUE(req.namespace_known);
    EXPECT_EQ(req.path, "/Service/Clientex.asmx");
    EXPECT_EQ(request_elements(req.body, r.operation), r.elements);
  }
  // Every texts the caller passed may go at once; nothing was kept.
  servicetest::drain(strand);
}

// Each operation meets every reply. Only the exact text "false", an empty result or a missing
// result gives false, so "False" counts as true. A fault gives SVC_ERR_HTTP.
TEST_F(ManageTest, ResultFlagTable) {
  // The response element is named after the operation, so the reply is built for each operation
  // from one result text.
  auto reply = [](const std::string& result) {
    return [result](const std::string& op) { return soap_ok(op, result); };
  };
  struct row {
    const char* what;
    std::function<platform_reply_t(const std::string&)> reply;
    flag_t flag;
  } rows[] = {
      {"false", reply("false"), flag_t(0, false)},
      {"False", reply("False"), flag_t(0, true)},
      {"true", reply("true"), flag_t(0, true)},
      {"1", reply("1"), flag_t(0, true)},
      {"empty", reply(""), flag_t(0, false)},
      {"no result",
       [](const std::string& op) {
         // A response element that holds no result child.
         return qvsim::http_reply(
             200, "OK",
             "<soap:Envelope><soap:Body><" + op + "Response/></soap:Body></soap:Envelope>");
       },
       flag_t(0, false)},
      {"fault", [](const std::string&) { return qvsim::soap_fault("no"); },
       flag_t(static_cast<int>(SVC_ERR_HTTP), false)},
  };
  struct op_row {
    const char* operation;
    std::function<void(callback_m*)> start;
  } ops[] = {
      {"RegisterUser", [&](callback_m* cb) { ws.register_user("n", "p", cb); }},
      {"DeleteGroup", [&](callback_m* cb) { ws.delete_group(7, cb); }},
      {"RenameDevice", [&](callback_m* cb) { ws.rename_device(101, "x", cb); }},
      {"ModifyPassword", [&](callback_m* cb) { ws.modify_password("a", "b", cb); }},
      {"ChangeDeviceGroup", [&](callback_m* cb) { ws.change_device_group(101, 8, cb); }},
      {"SetPrivacy", [&](callback_m* cb) { ws.set_privacy("QV1", 0, cb); }},
      {"UpdateDeviceConfigForLinkManInfo",
       [&](callback_m* cb) {
         ws.update_device_config_for_linkman_info(nullptr, nullptr, 1, "a", "b", "c", cb);
       }},
  };
  for (const op_row& op : ops) {
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(op.operation) + " " + r.what);
      // The operation's scripted reply is set before each call, so every row meets the reply it
      // names.
      platform.script(op.operation, r.reply(op.operation));
      EXPECT_EQ(flag_call(op.start), r.flag);
    }
  }
  // "DeleteGroup" of a group the tree holds leaves it until the next
  // group list; "RenameDevice" does not rename the node.
  ASSERT_EQ(flag_call([&](callback_m* cb) { ws.get_group_list(cb); }), flag_t(0, true));
  // The delete succeeds, yet group 7 stays in the tree fetched just before.
  ASSERT_EQ(flag_call([&](callback_m* cb) { ws.delete_group(7, cb); }), flag_t(0, true));
  // The rename succeeds, yet the node keeps "Front door", the name it got from the group list.
  ASSERT_EQ(flag_call([&](callback_m* cb) { ws.rename_device(101, "Hall", cb); }), flag_t(0, true));
  // The tree is locked only while it is read and unlocked before the next call.
  tree.lock();
  EXPECT_NE(tree.find_group_by_id(7), nullptr);
  EXPECT_STREQ(tree.find_device_by_id(101)->name(), "Front door");
  tree.unlock();
}

// A Code element or bare text gives the code. Description replaces describe only when present.
// Neither gives 0, and no result element gives SVC_ERR_EMPTY_REPLY.
TEST_F(ManageTest, ResultCodeRules) {
  struct row {
    const char* what;
    std::string result;  // "-": no result element
    int code;
    const char* describe;
  } rows[] = {
      {"Code 1", "<Code>1</Code>", 1, "before"},
      {"text 1", "1", 1, "before"},
      {"Code -99 with description", "<Code>-99</Code><Description>Taken</Description>", -99,
       "Taken"},
      {"neither", "<Other>5</Other>", 0, "before"},
      {"no result", "-", static_cast<int>(SVC_ERR_EMPTY_REPLY), "before"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    platform.script("UserExists", r.result == "-" ? qvsim::http_reply(200, "OK", "<soap:Envelope/>")
                                                  : soap_ok("UserExists", r.result));
    // Resetting describe before each row shows whether this reply changed it.
    impl()->describe = "before";
    EXPECT_EQ(code_call([&](callback_m* cb) { ws.user_exist("x", cb); }), code_t(r.code));
    EXPECT_STREQ(ws.get_describe(), r.describe);
  }
  // From the simulated platform's accounts.
  EXPECT_EQ(code_call([&](callback_m* cb) { ws.user_exist("bob", cb); }), code_t(1));
  EXPECT_EQ(code_call([&](callback_m* cb) { ws.user_exist("nobody", cb); }), code_t(0));
  // A fault gives SVC_ERR_HTTP in place of a code from the platform.
  platform.script("ResetPasswordByMobile", qvsim::soap_fault("down"));
  EXPECT_EQ(code_call([&](callback_m* cb) { ws.reset_password_by_mobile("a", "b", "c", "d", cb); }),
            code_t(static_cast<int>(SVC_ERR_HTTP)));
  // The next call reaches the platform's own answer: no "@" in the address.
  EXPECT_EQ(code_call([&](callback_m* cb) { ws.register_user_with_email("a", "b", "c", cb); }),
            code_t(3));
}

// The value is the device id from the simulated platform, or -1 for a wrong password. An empty
// result or an HTML page gives SVC_ERR_EMPTY_REPLY, and the value stays -1.
TEST_F(ManageTest, BindDeviceGivesTheIdOrMinusOne) {
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.bind_device("QV9", "bind-Pa55", cb); }),
            value_t(0, 345));
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.bind_device("QV9", "wrong", cb); }),
            value_t(0, -1));
  // Never an error code in the place of the id.
  platform.script("BindDevice", soap_ok("BindDevice", ""));
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.bind_device("QV9", "bind-Pa55", cb); }),
            value_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), -1));
  platform.script("BindDevice", qvsim::html_page(200, "OK"));
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.bind_device("QV9", "bind-Pa55", cb); }),
            value_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), -1));

  // Sent and never answered, on a session with a short reply deadline.
  websvc_r quick = quick_session(200);
  // silence() never answers, so only the quick session's reply deadline ends the call.
  platform.script("BindDevice", platform_reply_t::silence());
  EXPECT_EQ(value_call([&](callback_m* cb) { quick.bind_device("QV9", "bind-Pa55", cb); }),
            value_t(static_cast<int>(SVC_ERR_NO_ANSWER), -1));
  // The quick session is ended here so the test's teardown meets only the main session.
  end_session(quick);
}

// The returned id becomes a group under the root, whose name and comment are kept in the node's
// detail.
TEST_F(ManageTest, AddGroupUnderTheRootAndUnderAnUnknownParent) {
  platform.script("AddGroup", soap_ok("AddGroup", "12"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.add_group("Yard", "Back", 0, cb); }),
            flag_t(0, true));
  tree.lock();
  device_t* g = tree.find_group_by_id(12);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(device_r(g).get_parent(), tree.get_root());
  // The lambda runs at once; it reads the node config through DEVICE_COMMAND_NODE and casts its
  // detail to the group record.
  const auto* d = static_cast<const group_detail_record*>([&] {
    void* out = nullptr;
    int size = 0;
    device_r(g).get_device_config(DEVICE_COMMAND_NODE, &out, &size);
    return static_cast<const node_info*>(out);
  }()
                                                              ->detail);
  EXPECT_STREQ(d->Name, "Yard");
  EXPECT_STREQ(d->Comment, "Back");
  tree.unlock();

  // The manager knows it, no parent holds it.
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.add_group("Loose", nullptr, 4242, cb); }),
            flag_t(0, true));
  tree.lock();
  // The id the simulated platform gave this add; parent 4242 is not in the tree, so the group has
  // no parent and the root keeps one child.
  device_t* loose = tree.find_group_by_id(100);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(device_r(loose).get_parent(), nullptr);
  EXPECT_STREQ(loose->name(), "Loose");
  EXPECT_EQ(tree.get_root()->children().size(), 1u);
  tree.unlock();

  // No usable id: a failure, and the tree as it was.
  for (const char* result : {"", "0", "-5", "abc"}) {
    SCOPED_TRACE(result);
    platform.script("AddGroup", soap_ok("AddGroup", result));
    EXPECT_EQ(flag_call([&](callback_m* cb) { ws.add_group("Bad", "", 0, cb); }),
              flag_t(static_cast<int>(SVC_ERR_EMPTY_REPLY), false));
    tree.lock();
    EXPECT_EQ(tree.get_root()->children().size(), 1u);
    EXPECT_EQ(tree.get_root()->name(), nullptr);
    tree.unlock();
  }
  // A fault gives SVC_ERR_HTTP.
  platform.script("AddGroup", qvsim::soap_fault("down"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.add_group("Bad", "", 0, cb); }),
            flag_t(static_cast<int>(SVC_ERR_HTTP), false));
}

// The caller's texts are gone before the reply comes: the group still gets
// the name and comment it was asked with.
TEST_F(ManageTest, AddGroupNeedsTheCallersTextsOnlyDuringTheCall) {
  std::promise<void> gone;
  // The future is shared because the handler goes into a copyable callable, and std::future cannot
  // be copied. The handler blocks until the caller's texts are freed.
  std::shared_future<void> texts_gone = gone.get_future().share();
  platform.on("AddGroup", [texts_gone](const qvsim::platform_request_t&) {
    texts_gone.wait();
    return soap_ok("AddGroup", "12");
  });
  servicetest::results_t<int, bool> r;
  {
    auto name = std::make_unique<std::string>("Yard of the shop");
    auto comment = std::make_unique<std::string>("Behind the back door");
    // The strings are destroyed when the block closes, before the platform is allowed to answer.
    ws.add_group(name->c_str(), comment->c_str(), 0, r.make().get());
  }
  // Lets the held AddGroup handler send its reply.
  gone.set_value();
  ASSERT_TRUE(r.wait(1));
  EXPECT_EQ(r.last(), flag_t(0, true));
  tree.lock();
  device_t* g = tree.find_group_by_id(12);
  ASSERT_NE(g, nullptr);
  void* out = nullptr;
  int size = 0;
  device_r(g).get_device_config(DEVICE_COMMAND_NODE, &out, &size);
  const auto* d = static_cast<const group_detail_record*>(static_cast<node_info*>(out)->detail);
  EXPECT_STREQ(d->Name, "Yard of the shop");
  EXPECT_STREQ(d->Comment, "Behind the back door");
  tree.unlock();
}

// The privacy value is read as a leading integer (" -3x" gives -3, letters or empty give 0). A
// reply without the result levels gives 0 with no error code.
TEST_F(ManageTest, PrivacySessionTimeAndVersion) {
  struct row {
    const char* what;
    std::string result;  // "-": a reply with fewer than three levels
    int privacy;
  } rows[] = {
      {"1", "1", 1},    {"sign and junk", " -3x", -3}, {"letters", "abc", 0},
      {"empty", "", 0}, {"two levels", "-", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    platform.script("GetPrivacy", r.result == "-" ? qvsim::http_reply(200, "OK",
                                                                      "<soap:Envelope><soap:Body/>"
                                                                      "</soap:Envelope>")
                                                  : soap_ok("GetPrivacy", r.result));
    EXPECT_EQ(value_call([&](callback_m* cb) { ws.get_privacy("QV1", cb); }),
              value_t(0, r.privacy));
  }
  platform.script("GetPrivacy", qvsim::soap_fault("down"));
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.get_privacy("QV1", cb); }),
            value_t(static_cast<int>(SVC_ERR_HTTP), 0));

  // A reply naming another operation gives 0 and no error, not the 600 left.
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.get_session_left_time(cb); }), value_t(0, 600));
  platform.script("GetSessionLeftTime",
                  qvsim::http_reply(200, "OK", qvsim::soap_response_envelope("Other", "9")));
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.get_session_left_time(cb); }), value_t(0, 0));

  // The version is null until fetched. A reply for another operation keeps the previous value, an
  // empty result clears it while still reporting success, and a fault reports failure.
  EXPECT_EQ(ws.server_version(), nullptr);
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_server_version(cb); }), flag_t(0, true));
  EXPECT_STREQ(ws.server_version(), "3.2.1");
  platform.script("Version",
                  qvsim::http_reply(200, "OK", qvsim::soap_response_envelope("Other", "9")));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_server_version(cb); }), flag_t(0, true));
  EXPECT_STREQ(ws.server_version(), "3.2.1");
  platform.script("Version", soap_ok("Version", ""));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_server_version(cb); }), flag_t(0, true));
  EXPECT_EQ(ws.server_version(), nullptr);
  platform.script("Version", qvsim::soap_fault("down"));
  EXPECT_EQ(flag_call([&](callback_m* cb) { ws.get_server_version(cb); }),
            flag_t(static_cast<int>(SVC_ERR_HTTP), false));
}

// A second simulated platform answers the token operations. The base teardown runs before it
// stops.
class TokenTest : public ManageTest {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    qvsim::install_token_operations(token);
    ASSERT_TRUE(token.start());
  }
  void TearDown() override {
    ManageTest::TearDown();
    token.stop();
  }
  // Only the host and port vary; the eleven other arguments are fixed so the body can be compared
  // exactly.
  value_t save(const char* host, unsigned short port) {
    return value_call([&](callback_m* cb) {
      ws.save_token(host, port, "alice", 2, "tok-ABC", 1, 0, "t0", "08:00", "22:00", "QV1", "k",
                    "ding.caf", cb);
    });
  }
  qvsim::sim_platform_t token;
};

// The token request carries its own path, SOAPAction and default namespace, and the main platform
// sees only the later privacy request.
TEST_F(TokenTest, SaveDeviceTokenGoesToTheTokenPeerWithItsElevenElements) {
  size_t main_before = platform.requests().size();
  EXPECT_EQ(save("127.0.0.1", token.port()), value_t(0, 0));
  auto reqs = token.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/TokenService.asmx");
  EXPECT_EQ(reqs[0].soap_action, service_settings().token_namespace + "SaveDeviceToken");
  EXPECT_NE(reqs[0].body.find("xmlns=\"" + service_settings().token_namespace + "\""),
            std::string::npos);
  EXPECT_EQ(request_elements(reqs[0].body, "SaveDeviceToken"),
            (std::vector<std::string>{"username=alice", "deviceType=2", "deviceToken=tok-ABC",
                                      "forall=1", "status=0", "timestamp=t0", "starttime=08:00",
                                      "endtime=22:00", "sn=QV1", "key=k", "sound=ding.caf"}));
  // The other operations still go to the platform.
  EXPECT_EQ(value_call([&](callback_m* cb) { ws.get_privacy("QV1", cb); }), value_t(0, 0));
  EXPECT_EQ(platform.requests().size(), main_before + 1);
  EXPECT_EQ(token.requests().size(), 1u);
}

// The result text is the value. Missing text or a non-SOAP page gives -1 with code 0. A fault, a
// port with no listener, a host with CR LF, or a null host give an error code with value 1.
TEST_F(TokenTest, TokenReplies) {
  struct row {
    const char* what;
    platform_reply_t reply;
    value_t expected;
  } rows[] = {
      {"0", soap_ok("SaveDeviceToken", "0", {}, true), value_t(0, 0)},
      {"7", soap_ok("SaveDeviceToken", "7", {}, true), value_t(0, 7)},
      {"no text", soap_ok("SaveDeviceToken", "", {}, true), value_t(0, -1)},
      // A page of another kind must not pass for success.
      {"no body", qvsim::http_reply(200, "OK", "<html>0</html>"), value_t(0, -1)},
      {"fault", qvsim::soap_fault("down"), value_t(static_cast<int>(SVC_ERR_HTTP), 1)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    token.script("SaveDeviceToken", r.reply);
    EXPECT_EQ(save("127.0.0.1", token.port()), r.expected);
  }
  // Nobody listens there.
  qvtest::held_port refusing;
  // A zero port would mean no port was reserved, making the refused connection meaningless.
  ASSERT_NE(refusing.port(), 0);
  EXPECT_EQ(save("127.0.0.1", refusing.port()), value_t(static_cast<int>(SVC_ERR_TRANSPORT), 1));
  // An address that would break the request head is refused.
  EXPECT_EQ(save("127.0.0.1\r\nX: y", token.port()),
            value_t(static_cast<int>(SVC_ERR_TRANSPORT), 1));
  EXPECT_EQ(save(nullptr, token.port()), value_t(static_cast<int>(SVC_ERR_TRANSPORT), 1));
}

// Two saves are queued back to back to different ports; each request must reach only its own peer,
// carrying its own token.
TEST_F(TokenTest, EachTokenRequestGoesWhereItsOwnCallSaid) {
  qvsim::sim_platform_t second;
  qvsim::install_token_operations(second);
  ASSERT_TRUE(second.start());
  servicetest::results_t<int, int> a, b;
  // Queued back to back: the second call's address must not redirect the
  // first request.
  ws.save_token("127.0.0.1", token.port(), "a", 0, "ta", 0, 0, "", "", "", "", "", "",
                a.make().get());
  ws.save_token("127.0.0.1", second.port(), "b", 0, "tb", 0, 0, "", "", "", "", "", "",
                b.make().get());
  ASSERT_TRUE(a.wait(1));
  ASSERT_TRUE(b.wait(1));
  ASSERT_EQ(token.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_NE(token.requests()[0].body.find("<deviceToken>ta</deviceToken>"), std::string::npos);
  EXPECT_NE(second.requests()[0].body.find("<deviceToken>tb</deviceToken>"), std::string::npos);
  // The strand is drained before the second peer stops, so no queued work still targets it.
  servicetest::drain(strand);
  second.stop();
}

}  // namespace
