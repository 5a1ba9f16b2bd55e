// The registration pages against the scripted SDK on the virtual clock:
// the first page's local rules and name check, the second page's paths,
// result texts, count-down, time-outs and late answers.
#include <gtest/gtest.h>

#include "app/shell/qv_register_view.h"
#include "sdk/interface/sdk_result_codes.h"
#include "tests/app/shell/account_pages_fixture.h"
#include "tests/app/support/bare_buttons.h"

namespace app_test {
namespace {

// Shown when a registration was sent and never answered (SDK_ERR_NO_ANSWER). The e-mail and mobile
// paths share it, and, unlike the refusal texts, it is never red.
constexpr const char* kUnknownRegistered = "结果未知,账号可能已注册";

class RegisterTest : public AccountPagesTest {
 protected:
  // Each test starts on the first registration page, which `first` holds so that later checks can
  // compare `top()` against it.
  void SetUp() override { first = present<QVRegisterView>(); }
  // Sets the three fields directly, with no return key, so the name check that a return on
  // `textName` starts is never asked. FirstPageRules relies on this when it expects no platform
  // call at all.
  void fill(const std::string& name, const std::string& pass, const std::string& again) {
    first->textName->setText(name);
    first->textPass->setText(pass);
    first->textPassAgain->setText(again);
  }
  // The second page for a valid account.
  std::shared_ptr<QVRegisterViewNext> next() {
    // The name and passwords pass every first-page rule. The cast yields null if the tap left the
    // first page on top, and callers assert on that.
    fill("alice", "abc123", "abc123");
    h.tap("@btnRegister");
    return std::dynamic_pointer_cast<QVRegisterViewNext>(top());
  }
  // Puts the second page on the mobile path with an 11-digit number and the code "4321".
  // MobileResultTexts expects exactly these values in the recorded call.
  void mobilePath() {
    h.tap("@btnPhoneTab");
    h.type("@textFieldPhone", "13800000000");
    h.type("@textFieldCode", "4321");
    h.pressReturn();
  }
  // A second page, on a registration presented anew, on one path.
  std::shared_ptr<QVRegisterViewNext> freshSecondPage(bool email) {
    // Dismisses whatever registration is up, and settles so the dismissal is done before the new
    // one is presented. Each row then starts from its own first page.
    if (presented()) {
      top()->dismissViewControllerAnimated(true);
      h.settle();
    }
    // Replaces `first`, so `top() == first` checks refer to this presentation's first page.
    first = std::make_shared<QVRegisterView>();
    modal = UINavigationController::initWithRootViewController(first);
    app->navigationControllerLogin()->presentViewController(modal, true);
    h.settle();
    auto second = next();
    // A first page that did not advance yields null here, for the caller's ASSERT_TRUE.
    if (!second) return nullptr;
    if (email) {
      h.type("@textFieldEmail", "alice@example.com");
      h.pressReturn();
    } else {
      mobilePath();
    }
    return second;
  }
  int sent(const std::string& function) const {
    // The fake's call log keeps growing across rows, so callers compare counts taken before and
    // after a tap.
    int n = 0;
    for (const auto& call : fake->accountCalls()) n += call.function == function;
    return n;
  }
  std::shared_ptr<QVRegisterView> first;
};

// The operations of the second page that change something on the platform.
struct SentOperation {
  const char* what;
  bool email;            // the path
  const char* button;    // what starts it
  const char* thread;    // the background work's name
  const char* function;  // its platform call
  const char* label;     // where its time-out shows
  const char* timeOut;   // the time-out's text
};
// The first two rows start from the same button on different paths. The last two share
// `labelPhone` and the same time-out text.
constexpr SentOperation kSentOperations[] = {
    {"e-mail registration", true, "@btnRegister", "RegisterByEmialInBackground",
     "server_register_user_with_email", "labelEmail", "注册超时"},
    {"mobile registration", false, "@btnRegister", "RegisterByPhoneInBackground",
     "server_register_user_by_mobile", "labelPhone", "获取验证码超时"},
    {"code request", false, "@BtngetCode", "GetCodeInBackground", "server_request_mobile_captcha",
     "labelPhone", "获取验证码超时"},
};

TEST_F(RegisterTest, FirstPageRules) {
  // The text is shared by the too-short and the too-long name; 2 and 25 characters fail, while 24
  // passes.
  const std::string taken = "用户名长度必须3~24位,不能输入特殊字符";
  struct Case {
    std::string name, pass, again;
    const char* label;  // "" = the second page opens
    std::string text;
  } cases[] = {
      {"ab", "abc", "abc", "LabNameExist", taken},
      {std::string(25, 'a'), "abc", "abc", "LabNameExist", taken},
      {std::string(24, 'a'), "abc", "abc", "", ""},
      {"ab_c", "abc", "abc", "", ""},
      {"ab-c", "abc", "abc", "LabNameExist", "请输入规范的名称"},
      {"ab c", "abc", "abc", "LabNameExist", "请输入规范的名称"},
      {"张三丰", "abc", "abc", "", ""},
      {"abcd", "ab", "ab", "LabPassJuge", "密码长度不能小于3"},
      {"abcd", "a b", "a b", "LabPassJuge", "密码不能含有空格和特殊字符"},
      {"abcd", "abc", "abd", "LabPassJuge", "密码不一致,请重新输入"},
      {"", "", "", "LabNameExist", "用户名不能为空"},
      {"abcd", "", "", "LabPassJuge", "密码不一致,请重新输入"},
  };
  // An empty name is judged before the passwords. With a name given, empty passwords get the
  // mismatch text, not the length text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.pass);
    // Hides both hint labels so that each case is judged only on what its own tap shows.
    first->LabNameExist->setHidden(true);
    first->LabPassJuge->setHidden(true);
    fill(c.name, c.pass, c.again);
    h.tap("@btnRegister");
    if (std::string(c.label).empty()) {
      auto second = std::dynamic_pointer_cast<QVRegisterViewNext>(top());
      ASSERT_TRUE(second);
      EXPECT_EQ(second->RegisterName(), c.name);
      EXPECT_EQ(second->RegisterPass(), c.pass);
      EXPECT_EQ(shown("LabPassJuge"), "");
      // Returns to the first page so the next case fills it again; the assert stops the loop if
      // the way back fails.
      h.tap("@btnBack");
      ASSERT_EQ(top(), first);
    } else {
      EXPECT_EQ(top(), first);
      EXPECT_EQ(shown(c.label), c.text);
      EXPECT_TRUE(red(c.label));
    }
  }
  // The rules never ask the platform.
  EXPECT_TRUE(fake->accountCalls().empty());
}

// Each case gets its own delay. With a 1 s delay the answer comes within
// kRegisterNameCheckSeconds; with 6 s the check times out, and the shade is gone either way.
TEST_F(RegisterTest, NameCheckAsksTheServiceAddress) {
  struct Case {
    bool exists;
    double delay;
    std::string hint;
  } cases[] = {{true, 1, "该用户名已存在,请重新输入"}, {false, 1, ""}, {true, 6, "判断用户名超时"}};
  for (const auto& c : cases) {
    // The scripted reply here is a result code, a delay in seconds and whether the name exists.
    fake->script("server_user_exist", {0, c.delay, c.exists});
    h.type("@textName", "bob");
    h.pressReturn();
    EXPECT_TRUE(shadeShown());
    EXPECT_TRUE(screenShows("正在验证用户名是否存在..."));
    // Advancing by the smaller of the delay and the limit lands exactly when the answer or the
    // time-out arrives.
    h.advance(std::min(c.delay, kRegisterNameCheckSeconds));
    EXPECT_EQ(shown("LabNameExist"), c.hint);
    EXPECT_FALSE(shadeShown());
    // The slow answer, even a taken name, changes nothing after the time-out.
    h.advance(2);
    EXPECT_EQ(shown("LabNameExist"), c.hint);
  }
  // Every name check goes to the service address with the name alone, while registrations go to
  // the platform address.
  for (const auto& call : fake->accountCalls())
    EXPECT_EQ(call, (FakeSdk::AccountCall{"server_user_exist", "svc.example.com", 9090, {"bob"}}));
  EXPECT_EQ(fake->accountCalls().size(), 3u);
}

TEST_F(RegisterTest, EmailResultTexts) {
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->isEmailPath());
  // A malformed address gets its hint on return, and the later tap sends nothing.
  h.type("@textFieldEmail", "alice-at-example");
  h.pressReturn();
  EXPECT_EQ(shown("labelEmail"), "邮箱地址输入不规范");
  h.tap("@btnRegister");
  EXPECT_TRUE(fake->accountCalls().empty());
  h.type("@textFieldEmail", "alice@example.com");
  h.pressReturn();
  // For a well-formed address, the label shows an informational text that is not red.
  EXPECT_EQ(shown("labelEmail"), "密码重置邮件将发送到该Email");
  EXPECT_FALSE(red("labelEmail"));
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0x700014, "用户名已经存在"},
               {0x70001A, "邮箱地址错误"},
               {0x700036, "服务器错误"},
               {0x700017, "注册失败"},
               {-1, "注册失败"},
               // Sent and never answered: the account may have been made.
               {SDK_ERR_NO_ANSWER, kUnknownRegistered}};
  // After each refusal the second page stays up, so the next row taps the same button again.
  for (const auto& c : cases) {
    fake->script("server_register_user_with_email", {c.code, 1});
    h.tap("@btnRegister");
    EXPECT_TRUE(screenShows("正在注册..."));
    // Advancing by the scripted 1 s delay delivers the answer.
    h.advance(1);
    EXPECT_EQ(shown("labelEmail"), c.text) << c.code;
    EXPECT_EQ(red("labelEmail"), c.code != SDK_ERR_NO_ANSWER);
    EXPECT_FALSE(shadeShown());
  }
  // Success closes the registration, which `presented()` false confirms.
  fake->script("server_register_user_with_email", {0, 1});
  h.tap("@btnRegister");
  h.advance(1);
  EXPECT_TRUE(screenShows("注册成功"));
  EXPECT_FALSE(presented());
  EXPECT_EQ(fake->accountCalls().back(),
            (FakeSdk::AccountCall{"server_register_user_with_email",
                                  "plat.example.com",
                                  8443,
                                  {"alice", "abc123", "alice@example.com"}}));
}

// Only 0x700017 lands on `labelCode`. Every other failure, including the code the e-mail path
// reads as a taken name, shows the server error on `labelPhone`.
TEST_F(RegisterTest, MobileResultTexts) {
  ASSERT_TRUE(next());
  mobilePath();
  struct Case {
    int code;
    const char* label;
    const char* text;
  } cases[] = {{0x700017, "labelCode", "验证码错误"},
               {0x700036, "labelPhone", "服务器错误"},
               {0x700014, "labelPhone", "服务器错误"},
               {1, "labelPhone", "服务器错误"},
               {SDK_ERR_NO_ANSWER, "labelPhone", kUnknownRegistered}};
  for (const auto& c : cases) {
    fake->script("server_register_user_by_mobile", {c.code, 1});
    h.tap("@btnRegister");
    h.advance(1);
    EXPECT_EQ(shown(c.label), c.text) << c.code;
    EXPECT_EQ(red(c.label), c.code != SDK_ERR_NO_ANSWER);
  }
  fake->script("server_register_user_by_mobile", {0, 1});
  h.tap("@btnRegister");
  h.advance(1);
  EXPECT_TRUE(screenShows("注册成功"));
  EXPECT_FALSE(presented());
  // Values by meaning: the number as mobile, the user name as nickname.
  EXPECT_EQ(fake->accountCalls().back(),
            (FakeSdk::AccountCall{"server_register_user_by_mobile",
                                  "plat.example.com",
                                  8443,
                                  {"13800000000", "alice", "abc123", "4321"}}));
}

// A 10-digit number is rejected before anything is sent.
TEST_F(RegisterTest, CaptchaResultTexts) {
  ASSERT_TRUE(next());
  h.tap("@btnPhoneTab");
  h.type("@textFieldPhone", "1380000000");
  h.pressReturn();
  EXPECT_EQ(shown("labelPhone"), "请输入规范的手机号码");
  h.tap("@BtngetCode");
  EXPECT_TRUE(fake->accountCalls().empty());
  // Only the length counts.
  h.type("@textFieldPhone", "abcdefghijk");
  h.pressReturn();
  EXPECT_EQ(shown("labelPhone"), "密码重置短信将发送到该手机");
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0x70001B, "短信服务不可用"},
               {0x70001C, "用户名手机号不匹配"},
               {0x700036, "服务器错误"},
               {0x700016, "注册失败"},
               // Sent and never answered: the code may be on its way.
               {SDK_ERR_NO_ANSWER, "结果未知,信息可能已发送"}};
  for (const auto& c : cases) {
    fake->script("server_request_mobile_captcha", {c.code, 1});
    h.tap("@BtngetCode");
    EXPECT_TRUE(screenShows("正在获取验证码..."));
    h.advance(1);
    EXPECT_EQ(shown("labelPhone"), c.text);
    EXPECT_EQ(red("labelPhone"), c.code != SDK_ERR_NO_ANSWER);
  }
  // The captcha request carries the account name and the number.
  EXPECT_EQ(
      fake->accountCalls().back(),
      (FakeSdk::AccountCall{
          "server_request_mobile_captcha", "plat.example.com", 8443, {"alice", "abcdefghijk"}}));
}

// The remaining time starts at 60 on the tap and drops by one each second. That makes 61 samples,
// 60 down to 0, while the button and the number field stay disabled.
TEST_F(RegisterTest, CountDownRunsSixtyToZero) {
  auto second = next();
  ASSERT_TRUE(second);
  h.tap("@btnPhoneTab");
  h.type("@textFieldPhone", "13800000000");
  h.pressReturn();
  h.tap("@BtngetCode");
  EXPECT_EQ(shown("labelPhone"), "如未收到验证码,请于       秒后重新发送");
  EXPECT_FALSE(red("labelPhone"));
  std::vector<std::string> seen{shown("labelRemainTime")};
  for (int s = 1; s <= 60; ++s) {
    EXPECT_FALSE(second->BtngetCode->isEnabled()) << s;
    EXPECT_FALSE(second->textFieldPhone->isEnabled());
    h.advance(1);
    seen.push_back(shown("labelRemainTime"));
  }
  std::vector<std::string> want;
  for (int r = 60; r >= 0; --r) want.push_back(std::to_string(r));
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(second->BtngetCode->isEnabled());
  // Only one second after the label reaches 0 are both controls enabled again, and the label keeps
  // "0".
  h.advance(1);  // 61 s after sending
  EXPECT_TRUE(second->BtngetCode->isEnabled());
  EXPECT_TRUE(second->textFieldPhone->isEnabled());
  EXPECT_FALSE(second->countdownRunning());
  EXPECT_EQ(shown("labelRemainTime"), "0");
}

// An operation whose thread begins only after its time-out (its start held
// by the loader) never reaches the platform: the page said it timed out.
TEST_F(RegisterTest, WorkWhoseTimeOutCameBeforeItsThreadBeganIsNeverSent) {
  for (const auto& r : kSentOperations) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(freshSecondPage(r.email));
    // Holds the start of the named background thread until `release`, so its time-out fires before
    // the thread begins.
    HeldStart held(r.thread);
    h.tap(r.button);
    EXPECT_TRUE(shadeShown());
    // The time-out has passed while the thread is still held, exactly once.
    h.advance(kRegisterOperationSeconds);
    EXPECT_EQ(held.held(), 1);
    EXPECT_EQ(shown(r.label), r.timeOut);
    EXPECT_FALSE(shadeShown());
    // Once released, the thread begins after the page has already reported the time-out. The extra
    // five seconds give any late call time to show up in the log.
    held.release();
    h.settle();
    h.advance(5);
    EXPECT_EQ(sent(r.function), 0);
    EXPECT_EQ(shown(r.label), r.timeOut);
    EXPECT_TRUE(presented());
    EXPECT_FALSE(screenShows("注册成功"));
  }
}

// A page left before its operation's thread began: nobody is there to be
// told, so the operation never reaches the platform.
TEST_F(RegisterTest, WorkOfAPageLeftBeforeItsThreadBeganIsNeverSent) {
  // Each operation is started and its thread held, then the page is left through `BtnGoBackUp`
  // before the release.
  for (const auto& r : kSentOperations) {
    SCOPED_TRACE(r.what);
    auto second = freshSecondPage(r.email);
    ASSERT_TRUE(second);
    HeldStart held(r.thread);
    h.tap(r.button);
    h.settle();
    EXPECT_EQ(held.held(), 1);
    second->BtnGoBackUp();
    h.settle();
    ASSERT_EQ(top(), first);
    held.release();
    h.settle();
    // A full time-out later, nothing has been sent and no shade is left behind.
    h.advance(kRegisterOperationSeconds);
    EXPECT_EQ(sent(r.function), 0);
    EXPECT_FALSE(shadeShown());
  }
}

// An operation sent whose answer comes after the time-out: the platform may
// have acted on it, so the page keeps waiting under its shade and shows the
// answer; it never says only that it timed out.
TEST_F(RegisterTest, AnAnswerAfterTheTimeOutOfWorkSentIsShown) {
  struct {
    const SentOperation& op;
    int result;
    const char* label;  // "" = the registration succeeded and went
    const char* text;
  } const rows[] = {
      {kSentOperations[0], 0, "", "注册成功"},
      {kSentOperations[0], 0x700014, "labelEmail", "用户名已经存在"},
      {kSentOperations[1], 0, "", "注册成功"},
      {kSentOperations[1], 0x700017, "labelCode", "验证码错误"},
      {kSentOperations[2], 0, "labelPhone", "如未收到验证码,请于       秒后重新发送"},
      {kSentOperations[2], 0x70001B, "labelPhone", "短信服务不可用"},
  };
  // Each answer is scripted to arrive three seconds after the operation's limit. At the limit the
  // call has been sent but not answered, so the shade must still be up and no time-out text shown.
  constexpr double kLate = 3;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op.what) + " " + std::to_string(r.result));
    auto second = freshSecondPage(r.op.email);
    ASSERT_TRUE(second);
    fake->script(r.op.function, {r.result, kRegisterOperationSeconds + kLate});
    const int before = sent(r.op.function);
    h.tap(r.op.button);
    h.advance(kRegisterOperationSeconds);
    EXPECT_EQ(sent(r.op.function), before + 1);
    EXPECT_NE(shown(r.op.label), r.op.timeOut);
    EXPECT_TRUE(shadeShown());
    EXPECT_TRUE(screenShows(r.op.function == std::string("server_request_mobile_captcha")
                                ? "正在获取验证码..."
                                : "正在注册..."));
    // The late answer now arrives. A successful registration closes the pages; any other result
    // shows its text in place of the time-out.
    h.advance(kLate);
    EXPECT_FALSE(shadeShown());
    if (std::string(r.label).empty()) {
      EXPECT_TRUE(screenShows(r.text));
      EXPECT_FALSE(presented());
    } else {
      EXPECT_EQ(shown(r.label), r.text);
      EXPECT_NE(shown(r.op.label), r.op.timeOut);
      EXPECT_TRUE(presented());
    }
    // The count-down starts only when the late captcha answer is a success.
    if (r.op.function == std::string("server_request_mobile_captcha")) {
      EXPECT_EQ(second->countdownRunning(), r.result == 0);
    }
  }
}

TEST_F(RegisterTest, DismissedPageIgnoresItsAnswer) {
  // The answer (taken) is due after 3 s, and the page is left before that.
  fake->script("server_user_exist", {0, 3, true});
  h.type("@textName", "bob");
  h.pressReturn();
  EXPECT_TRUE(shadeShown());
  h.tap("@btnBack");
  EXPECT_FALSE(presented());
  EXPECT_FALSE(shadeShown());
  // Well past the answer: the label may carry the answer's text, but it stays hidden, and the
  // shade does not come back.
  h.advance(10);
  EXPECT_TRUE(first->LabNameExist->isHidden());
  EXPECT_EQ(first->LabNameExist->text(), "该用户名已存在,请重新输入");
  EXPECT_FALSE(shadeShown());
  EXPECT_EQ(top(), app->navigationControllerLogin()->topViewController());
}

// The captcha is answered at once with success, so the count-down is already running before the
// page is left.
TEST_F(RegisterTest, LeavingTheSecondPageStopsItsCountDown) {
  auto second = next();
  ASSERT_TRUE(second);
  h.tap("@btnPhoneTab");
  h.type("@textFieldPhone", "13800000000");
  h.pressReturn();
  fake->script("server_request_mobile_captcha", {0, 0});
  h.tap("@BtngetCode");
  EXPECT_TRUE(second->countdownRunning());
  h.tap("@btnBack");
  EXPECT_FALSE(second->countdownRunning());
  // After leaving, the remaining time stays at 60 instead of counting down.
  h.advance(3);
  EXPECT_EQ(second->labelRemainTime->text(), "60");
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// The path switch shown on the second page can be seen on either path.
TEST_F(RegisterTest, EveryButtonShowsATitleOrAPicture) {
  // `bareButtons` lists the buttons in the view that have neither a title nor a picture. Both
  // paths must leave that list empty, and each path shows the switch to the other.
  auto page = next();
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->BtnselectPhone->isHidden());
  EXPECT_EQ(bareButtons(page->view()), std::vector<std::string>{});
  h.tap("@btnPhoneTab");
  EXPECT_FALSE(page->BtnselectEmail->isHidden());
  EXPECT_EQ(bareButtons(page->view()), std::vector<std::string>{});
}

}  // namespace
}  // namespace app_test
