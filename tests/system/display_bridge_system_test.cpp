// The display WebSocket bridge and the screenshot endpoint against a running
// tiny guest with a VNC display on qemu:///system, through a server in this
// process: the RFB greeting through the bridge, the handshake and a
// framebuffer update showing the boot text, two viewers at once, the display
// socket released when the last viewer goes, and screenshots of the guest's
// resolution and of a thumbnail width.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/unique_fd.h"
#include "libvirtclient/client.h"
#include "server/display/screen_image.h"
#include "support/http_client.h"
#include "support/rfb_viewer.h"
#include "support/run_tovik.h"
#include "support/running_server.h"
#include "support/slowdown.h"
#include "support/system_environment.h"
#include "support/temp_dir.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string uuidOf(virDomainPtr domain) {
  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  virDomainGetUUIDString(domain, uuid);
  return uuid;
}

// Unix sockets this process has open (a display socket is one; the
// WebSocket connections are TCP).
int openUnixSockets() {
  std::set<std::string> unix_inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && fields >> field; ++i) {
    }
    if (fields >> field) unix_inodes.insert(field);
  }
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    std::string link = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (!link.starts_with("socket:[")) continue;
    if (unix_inodes.contains(link.substr(8, link.size() - 9))) ++count;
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

class DisplayBridgeSystemTest : public SystemClientTest {
 protected:
  void SetUp() override {
    SystemClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<RunningServer>(client());
    ASSERT_NE(server_->port(), 0);
  }

  std::unique_ptr<RfbViewer> view(const std::string& uuid) {
    return std::make_unique<RfbViewer>(server_->port(),
                                       "/api/vms/" + uuid + "/display/ws?token=" + std::string(kTestAPIKey));
  }

  HttpResult get(const std::string& path) {
    return curl_.Request("GET", server_->URL(path), {std::string("Authorization: Bearer ") + kTestAPIKey});
  }

  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

// Full updates until one shows more than one colour (the firmware's or the
// boot loader's text), within the limit.
std::optional<RfbUpdate> screenWithText(RfbViewer& viewer, const RfbScreen& screen, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto update = viewer.RequestFullUpdate(seconds(30));
    if (!update) return std::nullopt;
    if (PixelsVary(update->pixels, screen.bits_per_pixel / 8)) return update;
    std::this_thread::sleep_for(milliseconds(500));
  }
  return std::nullopt;
}

TEST_F(DisplayBridgeSystemTest, TwoViewersSeeTheBootScreenAndTheLastReleasesTheDisplay) {
  auto domain = TestDomain::Define(connection(), {.purpose = "display", .graphics = true});
  ASSERT_TRUE(domain) << domain.error().message();
  // The firmware and the boot loader change the screen's mode; once the
  // guest's getty prompts, the text mode stays.
  auto console = domain->StartWithConsole(connection());
  ASSERT_TRUE(console) << console.error().message();
  auto booted = console->WaitFor("login:", GuestDeadline(seconds(120)));
  ASSERT_TRUE(booted) << booted.error().message();
  const std::string uuid = uuidOf(domain->get());

  HttpResult token = get("/api/vms/" + uuid + "/display");
  ASSERT_EQ(token.status, 200) << token.body;
  EXPECT_NE(token.body.find("\"websocket_path\":\"/api/vms/" + uuid + "/display/ws\""), std::string::npos);

  const int sockets_before = openUnixSockets();
  auto first = view(uuid);
  auto second = view(uuid);
  std::vector<std::pair<RfbViewer*, RfbScreen>> viewers;
  for (RfbViewer* viewer : {first.get(), second.get()}) {
    ASSERT_EQ(viewer->status(), 101);
    EXPECT_EQ(viewer->Read(12, seconds(10)), "RFB 003.008\n") << "the display's greeting, unchanged";
    auto screen = viewer->Handshake(seconds(10));
    ASSERT_TRUE(screen) << "RFB handshake through the bridge";
    EXPECT_GT(screen->width, 0U);
    EXPECT_GT(screen->height, 0U);
    EXPECT_EQ(screen->bits_per_pixel, 32U);
    viewers.emplace_back(viewer, *screen);
  }
  for (auto& [viewer, screen] : viewers) {
    auto update = screenWithText(*viewer, screen, GuestDeadline(seconds(60)));
    ASSERT_TRUE(update) << "no framebuffer update with more than one colour";
    EXPECT_EQ(update->covered_pixels, std::uint64_t{screen.width} * screen.height);
    EXPECT_EQ(viewer->text_bytes(), 0U) << "the bridge sends binary messages only";
  }

  // The screenshot has the display's resolution; a thumbnail the asked width.
  const RfbScreen& screen = viewers.front().second;
  HttpResult full = get("/api/vms/" + uuid + "/screenshot");
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.Header("content-type"), "image/png");
  EXPECT_EQ(full.Header("cache-control"), "no-store");
  auto image = server::DecodeScreenImage(full.body);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, screen.width);
  EXPECT_EQ(image->height, screen.height);
  HttpResult thumbnail = get("/api/vms/" + uuid + "/screenshot?width=240");
  ASSERT_EQ(thumbnail.status, 200);
  auto small = server::DecodeScreenImage(thumbnail.body);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 240U);
  EXPECT_EQ(small->height, screen.height * 240 / screen.width);

  // The command saves the same screen.
  TempDir folder;
  const std::string file = folder.Join("screen.png");
  RunResult command = RunTovik({"vm", "screenshot", domain->name(), file});
  ASSERT_EQ(command.exit_status, 0) << command.out << command.err;
  EXPECT_EQ(command.out, "Screenshot of VM '" + domain->name() + "' saved to " + file + " (" +
                             std::to_string(screen.width) + "x" + std::to_string(screen.height) + ")\n");
  auto saved = core::ReadFile(file);
  ASSERT_TRUE(saved);
  auto saved_image = server::DecodeScreenImage(*saved);
  ASSERT_TRUE(saved_image) << saved_image.error().message();
  EXPECT_EQ(saved_image->width, screen.width);

  // One viewer gone: the other still gets updates; the last gone: its display
  // socket is closed within a second.
  second->Drop();
  EXPECT_TRUE(first->RequestFullUpdate(seconds(30))) << "the other viewer goes on";
  first->Drop();
  EXPECT_TRUE(eventually([&] { return openUnixSockets() <= sockets_before; }, milliseconds(1000)))
      << "sockets before " << sockets_before << ", now " << openUnixSockets();
}

// A viewer that asks for whole screens and reads none of them: once the
// server holds 8 MiB for it (beyond what the sockets buffer), it is cut off.
TEST_F(DisplayBridgeSystemTest, ViewerThatFallsBehindIsDisconnected) {
  auto domain = TestDomain::Define(connection(), {.purpose = "display-slow", .graphics = true});
  ASSERT_TRUE(domain) << domain.error().message();
  ASSERT_TRUE(domain->Start());
  auto viewer = view(uuidOf(domain->get()));
  ASSERT_EQ(viewer->Read(12, seconds(10)), "RFB 003.008\n");
  auto screen = viewer->Handshake(seconds(10));
  ASSERT_TRUE(screen);
  const std::string request = {'\x03',
                               '\x00',
                               '\x00',
                               '\x00',
                               '\x00',
                               '\x00',
                               static_cast<char>(screen->width >> 8),
                               static_cast<char>(screen->width & 0xff),
                               static_cast<char>(screen->height >> 8),
                               static_cast<char>(screen->height & 0xff)};
  auto deadline = std::chrono::steady_clock::now() + seconds(60);
  bool cut_off = false;
  while (!cut_off && std::chrono::steady_clock::now() < deadline) {
    cut_off = !viewer->Send(request);
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(cut_off) << "a viewer that reads nothing is never disconnected";
}

TEST_F(DisplayBridgeSystemTest, StoppedVMAndVMWithoutDisplayAreRefused) {
  auto with_display = TestDomain::Define(connection(), {.purpose = "display-off", .graphics = true});
  ASSERT_TRUE(with_display) << with_display.error().message();
  auto headless = TestDomain::Define(connection(), {.purpose = "display-none"});
  ASSERT_TRUE(headless) << headless.error().message();
  ASSERT_TRUE(headless->Start());
  const std::string stopped = uuidOf(with_display->get());
  const std::string none = uuidOf(headless->get());
  EXPECT_EQ(get("/api/vms/" + stopped + "/display").body, "{\"error\":\"VM is not running\"}\n");
  EXPECT_EQ(get("/api/vms/" + stopped + "/screenshot").status, 409);
  EXPECT_EQ(get("/api/vms/" + none + "/display").body, "{\"error\":\"VM has no graphical display\"}\n");
  HttpResult headless_screen = get("/api/vms/" + none + "/screenshot");
  EXPECT_EQ(headless_screen.status, 204) << "no screen to show is no failure: a thumbnail stays empty";
  EXPECT_EQ(headless_screen.body, "");
  auto viewer = view(stopped);
  EXPECT_EQ(viewer->status(), 409);
  RunResult command = RunTovik({"vm", "screenshot", with_display->name(), "/nonexistent/screen.png"});
  EXPECT_EQ(command.exit_status, 1);
  EXPECT_NE((command.out + command.err).find("Failed to take screenshot: VM is not running"), std::string::npos)
      << command.out << command.err;
}

}  // namespace
}  // namespace tovik::testsupport
