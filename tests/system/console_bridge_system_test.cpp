// The console WebSocket bridge against a running tiny guest on
// qemu:///system, through a server in this process: greeting, keystrokes and
// their output, binary messages dropped, two sessions on one console, the
// pseudo-terminal released as soon as the last client goes.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "libvirtclient/client.h"
#include "server/console/console_hub.h"
#include "support/console_socket.h"
#include "support/running_server.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kGreeting = "Serial console connected\r\n";

std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

// Descriptors of this process open on the device.
int descriptorsOn(const std::string& device) {
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) == device) ++count;
  }
  return count;
}

bool eventually(const std::function<bool()>& check, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

class ConsoleBridgeSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<RunningServer>(client());
    ASSERT_NE(server_->port(), 0);
  }

  std::unique_ptr<ConsoleSocket> open(const std::string& uuid) {
    auto socket = std::make_unique<ConsoleSocket>(
        server_->port(), "/api/vms/" + uuid + "/serial-console/ws?token=" + std::string(kTestAPIKey));
    EXPECT_EQ(socket->status(), 101);
    return socket;
  }

  std::unique_ptr<RunningServer> server_;
};

// Enter until the getty prompts, then log in as root.
bool logIn(ConsoleSocket& socket) {
  auto deadline = std::chrono::steady_clock::now() + GuestDeadline(seconds(240));
  bool prompted = false;
  while (!prompted && std::chrono::steady_clock::now() < deadline) {
    socket.SendText("\n");
    prompted = socket.WaitFor("login:", seconds(5));
  }
  return prompted && socket.SendText("root\n") && socket.WaitFor("# ", GuestDeadline(seconds(60)));
}

TEST_F(ConsoleBridgeSystemTest, RunningGuestSharedByTwoSessionsAndReleasedWhenTheLastGoes) {
  auto domain = TestDomain::Define(connection(), {.purpose = "bridge"});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());
  std::string uuid = uuidOf(domain->get());
  auto pty = client().GetVMSerialConsolePath(uuid);
  ASSERT_TRUE(pty) << pty.error().message();
  EXPECT_TRUE(pty->starts_with("/dev/pts/")) << *pty;

  auto first = open(uuid);
  auto greeting = first->Next(seconds(10));
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->opcode, 1);
  EXPECT_EQ(greeting->payload, kGreeting) << "the greeting comes first, alone";
  ASSERT_TRUE(logIn(*first)) << first->text();

  // The guest's shell evaluates the line: the answer is output, not an echo.
  ASSERT_TRUE(first->SendText("echo tovik-$((6*7))\n"));
  ASSERT_TRUE(first->WaitFor("tovik-42", GuestDeadline(seconds(60)))) << first->text();

  // A binary message is dropped: its line never reaches the shell.
  ASSERT_TRUE(first->SendBinary("echo binary-$((1+1))\n"));
  ASSERT_TRUE(first->SendText("echo text-$((2+2))\n"));
  ASSERT_TRUE(first->WaitFor("text-4", GuestDeadline(seconds(60)))) << first->text();
  EXPECT_EQ(first->text().find("binary"), std::string::npos) << first->text();

  // A second session sees the greeting, then both see every chunk.
  auto second = open(uuid);
  auto second_greeting = second->Next(seconds(10));
  ASSERT_TRUE(second_greeting);
  EXPECT_EQ(second_greeting->payload, kGreeting);
  ASSERT_TRUE(second->SendText("for i in 1 2 3 4 5 6 7 8; do echo both-$i-$((i*100)); done\n"));
  for (ConsoleSocket* session : {first.get(), second.get()}) {
    EXPECT_TRUE(session->WaitFor("both-8-800", GuestDeadline(seconds(60)))) << session->text();
    for (int i = 1; i <= 8; ++i) {
      EXPECT_NE(session->text().find("both-" + std::to_string(i) + "-" + std::to_string(i * 100)), std::string::npos)
          << "chunk lost to one session: " << session->text();
    }
  }
  // Output larger than one message comes in text messages of at most 1024 bytes.
  ASSERT_TRUE(first->SendText(
      "i=0; while [ $i -lt 60 ]; do echo 0123456789abcdefghijklmnopqrstuvwxyz-$i; i=$((i+1)); done; echo big-done\n"));
  ASSERT_TRUE(first->WaitFor("big-done\r\n", GuestDeadline(seconds(120)))) << first->text();
  for (ConsoleSocket* session : {first.get(), second.get()}) {
    for (const SocketMessage& message : session->messages()) {
      EXPECT_EQ(message.opcode, 1);
      EXPECT_GE(message.payload.size(), 1u);
      EXPECT_LE(message.payload.size(), 1024u);
    }
  }

  // One session gone: the other goes on, the device stays open once.
  second->Drop();
  ASSERT_TRUE(first->SendText("echo still-$((3+3))\n"));
  EXPECT_TRUE(first->WaitFor("still-6", GuestDeadline(seconds(60)))) << first->text();
  EXPECT_EQ(descriptorsOn(*pty), 1);

  // The last session gone: the device is closed at once, without waiting for output.
  first->Drop();
  EXPECT_TRUE(eventually([&] { return descriptorsOn(*pty) == 0; }, milliseconds(1000)))
      << "the pseudo-terminal is still open";
  EXPECT_EQ(server::consoleHub().open_feeds(), 0u);

  // A new session opens the device afresh and receives all of the output.
  auto third = open(uuid);
  auto third_greeting = third->Next(seconds(10));
  ASSERT_TRUE(third_greeting);
  EXPECT_EQ(third_greeting->payload, kGreeting);
  ASSERT_TRUE(third->SendText("echo again-$((4*4))\n"));
  EXPECT_TRUE(third->WaitFor("again-16", GuestDeadline(seconds(60)))) << third->text();
  ASSERT_TRUE(third->SendText("exit\n"));
  third->Drop();
}

TEST_F(ConsoleBridgeSystemTest, StoppedVMGetsTheErrorThenTheClose) {
  auto domain = TestDomain::Define(connection(), {.purpose = "bridge-off"});
  ASSERT_TRUE(domain) << domain.error().message();
  auto socket = open(uuidOf(domain->get()));
  auto message = socket->Next(seconds(10));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->opcode, 1);
  EXPECT_EQ(message->payload, "Error: no PTY path found in domain XML");
  auto close = socket->Next(seconds(10));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8) << "the only message, then the close";
}

}  // namespace
}  // namespace tovik::testsupport
