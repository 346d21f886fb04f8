// The service manager's notification socket: a path or an abstract name, the
// watchdog interval meant for this process or for another.
#include "host/service_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tovik::host {
namespace {

// A datagram socket bound at `name` ('@' first: abstract); what arrived.
class Receiver {
 public:
  explicit Receiver(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size()));
    timeval wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Receiver() { ::close(fd_); }
  std::string Next() {
    char buffer[512];
    ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    return count < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(count));
  }

 private:
  int fd_ = -1;
};

class ServiceNotifyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
  }
};

TEST_F(ServiceNotifyTest, SendsToAPathOrAnAbstractName) {
  const std::string path = "/tmp/tovik-notify-test-" + std::to_string(::getpid());
  const std::string abstract = "@tovik-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {path, abstract}) {
    Receiver receiver(name);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    ASSERT_TRUE(NotifyServiceManager("READY=1\nSTATUS=Serving")) << name;
    EXPECT_EQ(receiver.Next(), "READY=1\nSTATUS=Serving") << name;
  }
  ::unlink(path.c_str());
}

TEST_F(ServiceNotifyTest, UnsetIsNothingToDoAndAStrayValueAnError) {
  EXPECT_TRUE(NotifyServiceManager("READY=1"));
  ::setenv("NOTIFY_SOCKET", "relative/socket", 1);
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  ::setenv("NOTIFY_SOCKET", "/tmp/tovik-notify-test-nobody-listens", 1);
  core::Status sent = NotifyServiceManager("READY=1");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message().find("/tmp/tovik-notify-test-nobody-listens"), std::string::npos);
}

TEST_F(ServiceNotifyTest, TheWatchdogIntervalIsForThisProcessOnly) {
  const struct {
    const char* usec;
    std::string pid;  // "" unset
    long long expected;
  } cases[] = {
      {"30000000", "", 30000000},
      {"30000000", std::to_string(::getpid()), 30000000},
      {"30000000", std::to_string(::getpid() + 1), 0},
      {"", "", 0},
      {"-5", "", 0},
      {"12x", "", 0},
  };
  for (const auto& c : cases) {
    ::setenv("WATCHDOG_USEC", c.usec, 1);
    if (c.pid.empty()) {
      ::unsetenv("WATCHDOG_PID");
    } else {
      ::setenv("WATCHDOG_PID", c.pid.c_str(), 1);
    }
    EXPECT_EQ(ServiceWatchdogInterval().count(), c.expected) << c.usec << " " << c.pid;
  }
}

}  // namespace
}  // namespace tovik::host
