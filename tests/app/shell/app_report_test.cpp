// The XML reader's dictionaries and the crash report link.
#include <gtest/gtest.h>

#include "app/shell/qv_exception_handle.h"
#include "app/shell/qv_xml_reader.h"
#include "platform/device/application.h"
#include "platform/device/uidevice.h"
#include "tests/app/shell/shell_fixture.h"

namespace app_test {
namespace {

PlistValue text(const std::string& s) { return PlistValue::string(s); }
PlistValue dict(PlistValue::Dictionary d) { return PlistValue::dictionary(std::move(d)); }

// In the first case, "x" comes before <b>, so it joins b's own "y" as "xy", and a keeps only the
// trailing "z"; an empty element such as <j/> still gives an empty dictionary.
TEST(XmlReader, DocumentsAsDictionaries) {
  struct Case {
    const char* what;
    std::string xml;
    PlistValue want;
  } cases[] = {
      {"mixed text: the text before a child goes to the child", "<a>x<b>y</b>z</a>",
       dict({{"a", dict({{"text", text("z")}, {"b", dict({{"text", text("xy")}})}})}})},
      {"repeated names become a list, a single one stays a dictionary",
       "<r><i n=\"1\"/><i n=\"2\">two</i><i n=\"3\"/><j/></r>",
       dict({{"r", dict({{"i", PlistValue::array({dict({{"n", text("1")}}),
                                                  dict({{"n", text("2")}, {"text", text("two")}}),
                                                  dict({{"n", text("3")}})})},
                         {"j", dict({})}})}})},
      {"an attribute named text gives way to the character data",
       "<a text=\"attr\" k=\"v\">body</a><!-- -->",
       dict({{"a", dict({{"text", text("body")}, {"k", text("v")}})}})},
      {"an attribute named text stays when there is none", "<a text=\"attr\"/>",
       dict({{"a", dict({{"text", text("attr")}})}})},
      {"entities", "<a>&lt;&amp;&gt;</a>", dict({{"a", dict({{"text", text("<&>")}})}})},
  };
  for (auto& c : cases) {
    // The domain starts as "untouched" so the check below can show that a successful parse never
    // writes to the error slot.
    NSError err{"untouched", 0, ""};
    EXPECT_EQ(QVXMLReader::dictionaryForXMLString(c.xml, &err), c.want) << c.what;
    EXPECT_EQ(err.domain, "untouched") << c.what;
  }
}

TEST(XmlReader, MalformedInputGivesNoneAndTheErrorOnlyThroughItsSlot) {
  // The inputs are a wrong nesting, an empty string, an unclosed element and a close tag with the
  // wrong name.
  for (const std::string xml : {"<a><b></a>", "", "<a>", "<a></b>"}) {
    NSError err;
    EXPECT_TRUE(QVXMLReader::dictionaryForXMLString(xml, &err).isNone()) << xml;
    EXPECT_EQ(err.domain, NSXMLParserErrorDomain) << xml;
    EXPECT_FALSE(err.localizedDescription.empty());
    // With a null error slot, the parse must still return none rather than write through the
    // pointer.
    EXPECT_TRUE(QVXMLReader::dictionaryForXMLString(xml, nullptr).isNone()) << xml;
  }
  QVXMLReader reader(nullptr);
  const std::string good = "<a>1</a>";
  // The reader first gets a truncated document, so the next call shows that no state from the
  // failed parse carries over.
  EXPECT_TRUE(reader.objectWithData({'<', 'a', '>'}).isNone());
  EXPECT_EQ(reader.objectWithData({good.begin(), good.end()}),
            dict({{"a", dict({{"text", text("1")}})}}))
      << "a reader starts afresh on each document";
}

// Turns each "%XY" into one byte, so escaped UTF-8 comes back as the multi-byte text it encoded.
// For example, "a%41" decodes to "aA".
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' in either of the last two positions is copied as it is, because two hex digits cannot
    // follow it.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using ReportTest = ShellTest;

TEST_F(ReportTest, LinkIsEscapedAndCarriesTheDeviceFacts) {
  platform_test::setDeviceName("Lee's phone");
  auto app = launch();
  // The handler is installed only by setDefaultHandler() below, not by launching the app.
  EXPECT_EQ(QVExceptionHandle::getHandler(), nullptr) << "the start-up does not install it";
  NSException e("NSInvalidArgumentException", "bad <value> & more", {"0 qvapp main", "1 start"});
  const std::string link = QVExceptionHandle::reportLink(e);
  const std::string legal = "!#$&'()*+,-./:;=?@_~%";
  // Every byte must be ASCII alphanumeric or one of the listed marks. Bytes of 128 and above,
  // spaces, '<' and '>' must therefore arrive percent-escaped.
  for (unsigned char c : link)
    EXPECT_TRUE(std::isalnum(c) || legal.find(static_cast<char>(c)) != std::string::npos)
        << "unescaped character " << int(c);
  // rfind with position 0 equal to 0 is a starts-with check.
  EXPECT_EQ(link.rfind("mailto://support@example.com?subject=QV---Bug%E6%8A%A5%E5%91%8A&body=", 0),
            0u)
      << link;
  EXPECT_EQ(percentDecode(link),
            "mailto://support@example.com?subject=QV---Bug报告&body="
            "感谢您的配合!<br><br><br>设备相关信息:<br>--------------------------<br>"
            "IphoneName=Lee's phone<br>SystemName=iPhone OS<br>SystemVersion=8.0<br>"
            "Model=iPhone<br>SoftwareVersion=1.0.0<br>--------------------------<br>"
            "错误详情:<br>NSInvalidArgumentException<br>--------------------------<br>"
            "bad <value> & more<br>---------------------<br>0 qvapp main<br>1 start");

  QVExceptionHandle::setDefaultHandler();
  EXPECT_EQ(QVExceptionHandle::getHandler(), &QVExceptionHandle::UncaughtExceptionHandler);
  // Delivering the exception through the installed handler must open exactly the link built above,
  // once.
  EXPECT_TRUE(platform_test::deliverUncaughtException(std::make_exception_ptr(e)));
  EXPECT_EQ(h.openedURLs(), std::vector<std::string>{link});
  EXPECT_EQ(QVExceptionHandle::applicationDocumentsDirectory(), h.documents());
  // Sets the device name back so the apostrophe name set at the start does not reach later tests.
  platform_test::setDeviceName("qvclient");
}

TEST_F(ReportTest, MailboxAndMakerAreSettings) {
  h.setInfo("QVSupportMailbox", PlistValue::string("bugs@maker.test"));
  h.setInfo("QVMakerName", PlistValue::string("Maker"));
  // Both settings are written before launch(), and the link below uses the configured mailbox and
  // maker name in place of the defaults seen above.
  launch();
  const std::string link = QVExceptionHandle::reportLink(NSException("n", "r"));
  EXPECT_EQ(link.rfind("mailto://bugs@maker.test?subject=Maker---Bug", 0), 0u) << link;
}

}  // namespace
}  // namespace app_test
