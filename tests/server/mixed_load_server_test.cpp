// Five seconds of the web UI's calls from 50 keep-alive clients, beside 5
// console WebSockets, against a server over a test-driver node file: every
// reply is the expected one and no client has to reconnect. The minute-long
// soak with its figures is bench/load.sh; this short form runs with the suites
// (also under ThreadSanitizer, where it meets the handlers side by side).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "load/api_clients.h"
#include "load/console_clients.h"
#include "support/running_server.h"

namespace tovik::server {
namespace {

using Clock = std::chrono::steady_clock;

TEST(MixedLoadTest, FiveSecondsOfTheWebUICallsGetOnlyExpectedReplies) {
  testsupport::TempDir dir;
  std::vector<std::string> uuids;
  {
    std::ofstream node(dir.Join("node.xml"));
    node << "<node>\n";
    for (int i = 0; i < 5; ++i) {
      uuids.push_back("5e1f0ad0-0000-4000-8000-00000000000" + std::to_string(i));
      node << "<domain type='test'><name>mixed-" << i << "</name><uuid>" << uuids.back()
           << "</uuid><memory>524288</memory><vcpu>1</vcpu><os><type>hvm</type></os></domain>\n";
    }
    node << "<network><name>default</name><bridge name='virbr0'/><forward/><ip address='192.168.122.1' "
            "netmask='255.255.255.0'/></network>\n</node>\n";
  }
  auto client = libvirtclient::NewClient("test://" + dir.Join("node.xml"), "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  testsupport::RunningServer server(**client);

  auto until = Clock::now() + std::chrono::seconds(5);
  load::ConsoleLoadOptions consoles{.port = server.port(),
                                    .token = testsupport::kTestAPIKey,
                                    .uuids = uuids,
                                    .clients = 5,
                                    .mode = load::ConsoleMode::kReopened,
                                    .expected_error = "Error: no PTY path found in domain XML"};
  load::NamedStats console;
  std::jthread console_clients([&] { console = load::RunConsoleClients(consoles, until); });
  load::ApiLoadResult api =
      load::RunApiClients(server.URL(""), {std::string("Authorization: Bearer ") + testsupport::kTestAPIKey},
                          load::WebUIRoutes(uuids), 50, until);
  console_clients.join();

  EXPECT_EQ(api.reconnects, 0);
  ASSERT_EQ(api.routes.size(), 8u);
  for (const load::NamedStats& row : api.routes) {
    EXPECT_EQ(row.stats.problems(), 0) << row.name << ": " << row.stats.first_problem;
    EXPECT_GT(row.stats.milliseconds.size(), 0u) << row.name;
  }
  EXPECT_EQ(console.stats.problems(), 0) << console.stats.first_problem;
  EXPECT_GT(console.stats.milliseconds.size(), 5u);
}

}  // namespace
}  // namespace tovik::server
