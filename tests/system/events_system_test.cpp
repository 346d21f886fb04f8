// GET /api/events on qemu:///system: a tiny guest started and destroyed
// with virsh, outside tovik, shows up on the stream with its listed state.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "libvirtclient/client.h"
#include "server/support/event_stream_reader.h"
#include "support/host_program.h"
#include "support/running_server.h"
#include "support/system_environment.h"
#include "support/test_domain.h"

namespace tovik::testsupport {
namespace {

using namespace std::chrono_literals;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

class EventsSystemTest : public SystemClientTest {};

// The next domain event of that type for that VM. The shared daemon has
// other VMs, and QEMU reports a start as "resumed" then "started".
std::optional<StreamEvent> nextOf(EventStreamReader& reader, const std::string& name, const std::string& type) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = reader.NextOfKind("domain", 60s);
    if (!event) return std::nullopt;
    if (event->json()["name"] == name && event->json()["type"] == type) return event;
  }
  return std::nullopt;
}

TEST_F(EventsSystemTest, VirshStartAndDestroyShowUpOnTheStream) {
  auto domain = TestDomain::Define(connection(), {.purpose = "events"});
  ASSERT_TRUE(domain) << domain.error().message();
  RunningServerOptions options;
  options.events = {.watch_hypervisor = true, .libvirt_uri = "qemu:///system", .activity_log = &client().activity()};
  RunningServer server(client(), options);
  for (int i = 0; i < 250 && !server.server().events().monitor_connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(server.server().events().monitor_connected());
  EventStreamReader reader(server.port(), "/api/events", {kBearer});
  reader.ReadHead();
  ASSERT_EQ(reader.status(), 200);

  char uuid[VIR_UUID_STRING_BUFLEN] = {};
  ASSERT_EQ(virDomainGetUUIDString(domain->get(), uuid), 0);
  struct Step {
    const char* command;
    const char* type;
    const char* state;
  };
  for (const Step& step : {Step{"start", "started", "Running"}, Step{"destroy", "stopped", "Shutoff"}}) {
    ASSERT_EQ(RunProgram({"virsh", "-q", "-c", "qemu:///system", step.command, domain->name()}), 0) << step.command;
    auto event = nextOf(reader, domain->name(), step.type);
    ASSERT_TRUE(event) << "no " << step.type << " event after virsh " << step.command;
    auto data = event->json();
    EXPECT_EQ(data["state"], step.state);
    EXPECT_EQ(data["uuid"], uuid);
  }
}

}  // namespace
}  // namespace tovik::testsupport
