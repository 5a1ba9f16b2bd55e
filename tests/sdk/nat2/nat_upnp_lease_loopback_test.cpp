// How a mapping's lease is asked for, against a small gateway control
// endpoint on loopback: a gateway that takes leases gets one; a gateway
// that answers 725 (only permanent mappings) gets a permanent one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/nat2/upnp.h"
#include "tests/sdk/nat2/nat_test_support.h"

namespace {

constexpr const char* k_service = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Answers AddPortMapping requests, one per connection; with
// permanent_only, every request with a lease is refused with 725.
class control_endpoint_t {
 public:
  // Binds to loopback with port 0, so the kernel picks a free port, which getsockname then reads
  // back into port_; ok_ is false if bind, listen or getsockname fails, but the serving thread
  // starts either way.
  explicit control_endpoint_t(bool permanent_only) : permanent_only_(permanent_only) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the blocked accept fail, so serve returns; the join comes before close so the
  // thread never uses a closed descriptor.
  ~control_endpoint_t() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ctl"; }
  // The leases asked for, in order.
  std::vector<std::string> leases() {
    std::lock_guard<std::mutex> g(m_);
    return leases_;
  }

 private:
  // Returns the text from just after "<name>" up to the next '<', or "?" when the tag is absent;
  // for "<NewLeaseDuration>600</NewLeaseDuration>" the skip of name.size() + 2 (the '<' and '>')
  // lands on "600".
  static std::string element(const std::string& body, const std::string& name) {
    size_t at = body.find("<" + name + ">");
    if (at == std::string::npos) return "?";
    at += name.size() + 2;
    return body.substr(at, body.find('<', at) - at);
  }
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[2048];
      size_t need = std::string::npos;
      // need stays npos until both the blank line ending the headers and a Content-Length header
      // have been seen; then it is header end + 4 + the length (the 15 skips "Content-Length:"),
      // e.g. headers ending at 120 with length 300 give 424, and a closed or failed recv stops
      // early.
      while (need == std::string::npos || in.size() < need) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t end = in.find("\r\n\r\n");
        size_t cl = in.find("Content-Length:");
        if (cl == std::string::npos) cl = in.find("CONTENT-LENGTH:");
        if (end != std::string::npos && cl != std::string::npos)
          need = end + 4 + static_cast<size_t>(std::atoi(in.c_str() + cl + 15));
      }
      // Every request's lease is recorded, refused or not, so a refusal followed by a retry shows
      // up as two entries.
      const std::string lease = element(in, "NewLeaseDuration");
      {
        std::lock_guard<std::mutex> g(m_);
        leases_.push_back(lease);
      }
      // Only a lease of exactly "0" passes a permanent-only gateway; a missing lease, read as "?",
      // is refused too.
      const bool refuse = permanent_only_ && lease != "0";
      const std::string body =
          std::string(
              "<?xml version=\"1.0\"?>\r\n<s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>") +
          (refuse ? "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                    "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>725"
                    "</errorCode><errorDescription>OnlyPermanentLeasesSupported</errorDescription>"
                    "</UPnPError></detail></s:Fault>"
                  : std::string("<u:AddPortMappingResponse xmlns:u=\"") + k_service + "\"/>") +
          "</s:Body></s:Envelope>\r\n";
      // A refusal goes out as a SOAP fault with HTTP status 500, a success as 200 with an empty
      // AddPortMappingResponse.
      const std::string out = std::string(refuse ? "HTTP/1.1 500 Internal Server Error\r\n"
                                                 : "HTTP/1.1 200 OK\r\n") +
                              "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test
      // process.
      ssize_t sent = ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      (void)sent;
      ::close(c);
    }
  }

  bool permanent_only_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> leases_;
};

TEST(UpnpLease, AGatewayThatTakesLeasesGetsOne) {
  control_endpoint_t gateway(false);
  ASSERT_TRUE(gateway.ok());
  int lease = 600;
  // lease is passed in as the requested duration and read back afterwards as the duration actually
  // granted.
  EXPECT_EQ(upnp_add_mapping(gateway.url().c_str(), k_service, "5000", "1500", "127.0.0.1", &lease),
            0);
  EXPECT_EQ(lease, 600);
  EXPECT_EQ(gateway.leases(), std::vector<std::string>{"600"});
}

TEST(UpnpLease, AGatewayWithOnlyPermanentMappingsGetsAPermanentOne) {
  control_endpoint_t gateway(true);
  ASSERT_TRUE(gateway.ok());
  nattest::log_capture_t log;
  int lease = 600;
  EXPECT_EQ(upnp_add_mapping(gateway.url().c_str(), k_service, "5000", "1500", "127.0.0.1", &lease),
            0);
  EXPECT_EQ(lease, 0) << "the caller keeps no renewal for it";
  // The gateway first saw the requested 600, refused it with 725, then received a second request
  // asking for 0.
  EXPECT_EQ(gateway.leases(), (std::vector<std::string>{"600", "0"}));
  EXPECT_TRUE(log.has("UPNP  UPNP_AddPortMapping(ext:5000,local:127.0.0.1:1500,) ret:725"));
}

}  // namespace
