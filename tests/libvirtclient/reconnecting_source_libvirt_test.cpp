// The client over a reconnecting source on real libvirt connections:
// operations on the test driver, a connect that cannot reach its daemon (a
// socket path where nothing listens), and a reconnect once the URI answers
// again. A source whose first connection is already gone (none) stands for one
// whose daemon went away: libvirt reports such a connection as not alive, as
// it does after a daemon restart.

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "libvirtclient/connection.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/pooled_source.h"

namespace tovik::libvirtclient {
namespace {

constexpr const char* kNoDaemonURI = "qemu+unix:///system?socket=/nonexistent/tovik-test/libvirt-sock";

// A client whose first connection is gone.
std::unique_ptr<Client> clientAfterLoss(ConnectionSettings settings) {
  return std::make_unique<Client>(std::make_shared<ReconnectingSource>(std::move(settings), ConnectPtr()), "isos",
                                  "templates");
}

TEST(ConnectionFailures, AConnectWithoutADaemonIsUnavailable) {
  InitializeLibvirt();
  virConnectPtr connection = virConnectOpen(kNoDaemonURI);
  ASSERT_EQ(connection, nullptr);
  core::Error error = LastError();
  EXPECT_EQ(error.kind(), core::ErrorKind::kUnavailable) << error.message();
  EXPECT_NE(error.code(), 0);
  EXPECT_NE(error.message().find("/nonexistent/tovik-test/libvirt-sock"), std::string::npos) << error.message();
}

TEST(ReconnectingSource, OperatesOnTheLiveConnectionAndSharesOneActivityLog) {
  auto client = NewReconnectingClient("test:///default", "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_TRUE((*client)->HasHypervisor());
  auto vms = (*client)->GetVMSummaries();
  ASSERT_TRUE(vms) << vms.error().message();
  ASSERT_FALSE(vms->empty());
  // An ordinary failure keeps its kind: the connection is fine.
  auto missing = (*client)->GetVMDetails("00000000-0000-4000-8000-000000000001");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::ErrorKind::kNotFound) << missing.error().message();
  auto host = (*client)->GetHostStatus();
  EXPECT_TRUE(host) << host.error().message();
  EXPECT_TRUE((*client)->Close());
  auto after = (*client)->GetHostStatus();
  ASSERT_FALSE(after) << "a closed client does not reconnect";
  EXPECT_EQ(after.error().kind(), core::ErrorKind::kUnavailable);
}

TEST(ReconnectingSource, WhileTheDaemonIsAwayCallsFailAsUnavailableAndWatchersHearOnce) {
  auto lost = clientAfterLoss({.uri = kNoDaemonURI, .retry_spacing = std::chrono::milliseconds(0)});
  Client& client = *lost;
  std::atomic<int> heard{0};
  auto watch = client.WatchConnection([&heard] { ++heard; });

  for (int attempt = 0; attempt < 3; ++attempt) {
    auto vms = client.GetVMSummaries();
    ASSERT_FALSE(vms);
    EXPECT_EQ(vms.error().kind(), core::ErrorKind::kUnavailable) << vms.error().message();
    EXPECT_NE(vms.error().code(), 0) << "a libvirt failure, not a fixed refusal";
    EXPECT_TRUE(vms.error().message().starts_with("libvirt connect: virError(")) << vms.error().message();
  }
  EXPECT_EQ(heard.load(), 1) << "one lost connection, one notice";
  // The host's interfaces need no hypervisor.
  EXPECT_TRUE(client.GetSystemInterfaces());

  watch.reset();
  auto again = client.GetHostStatus();
  EXPECT_FALSE(again);
  EXPECT_EQ(heard.load(), 1) << "a released watch hears nothing";
}

TEST(ReconnectingSource, FailedAttemptsAreSpacedSoACrowdDoesNotQueueOnConnects) {
  auto lost = clientAfterLoss({.uri = kNoDaemonURI, .retry_spacing = std::chrono::seconds(30)});
  Client& client = *lost;
  auto failed = client.GetImages();
  ASSERT_FALSE(failed);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    auto refused = client.GetNetworks();
    ASSERT_FALSE(refused);
    ASSERT_EQ(refused.error().message(), failed.error().message()) << "the last attempt's failure";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(ReconnectingSource, ReconnectsOnTheNextCallAndTheClientKeepsItsActivityLog) {
  auto lost = clientAfterLoss({.uri = "test:///default"});
  Client& client = *lost;
  std::atomic<int> heard{0};
  auto watch = client.WatchConnection([&heard] { ++heard; });
  auto vms = client.GetVMSummaries();
  ASSERT_TRUE(vms) << vms.error().message();
  EXPECT_EQ(heard.load(), 1) << "the lost connection was noticed before the new one opened";
  ASSERT_FALSE(vms->empty());
  ASSERT_TRUE(client.PerformVMAction(vms->front().UUID, VMAction::kPause));
  ASSERT_TRUE(client.PerformVMAction(vms->front().UUID, VMAction::kResume));
  auto activity = client.GetActivity();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(heard.load(), 1);
}

// test:///default shares one state among a process's connections, so any
// member answers alike; what differs is how many members hold a connection.
TEST(PooledSource, OpensMoreConnectionsOnlyForConcurrentOperations) {
  InitializeLibvirt();
  PooledSource pool(ConnectionSettings{.uri = "test:///default"}, 4, ConnectPtr());
  EXPECT_EQ(pool.connected(), 0u) << "nothing connects before the first operation";
  for (int i = 0; i < 5; ++i) {
    auto link = pool.Acquire();
    ASSERT_TRUE(link) << link.error().message();
    EXPECT_EQ((*link)->connection(), pool.Current()->connection()) << "one operation at a time: the first member";
  }
  EXPECT_EQ(pool.connected(), 1u) << "a quiet pool holds one connection";

  std::vector<std::shared_ptr<ConnectionLink>> held;
  for (int i = 0; i < 4; ++i) {
    auto link = pool.Acquire();
    ASSERT_TRUE(link) << link.error().message();
    for (const auto& other : held) EXPECT_NE(other.get(), link->get()) << "each running operation its own member";
    held.push_back(*link);
  }
  EXPECT_EQ(pool.connected(), 4u);
  auto fifth = pool.Acquire();
  ASSERT_TRUE(fifth) << fifth.error().message();
  const bool shared =
      std::any_of(held.begin(), held.end(), [&](const auto& link) { return link.get() == fifth->get(); });
  EXPECT_TRUE(shared) << "a fifth operation shares a live member";
  EXPECT_EQ(pool.connected(), 4u) << "never more than the pool's size";

  held.clear();
  fifth->reset();
  auto next = pool.Acquire();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->get(), pool.Current().get()) << "once the others are done the first member again";
  EXPECT_TRUE(pool.Close());
  EXPECT_FALSE(pool.Acquire()) << "a closed pool does not reconnect";
}

TEST(PooledSource, AMemberThatCannotConnectFallsBackToTheFirst) {
  InitializeLibvirt();
  auto first = OpenConnection("test:///default");
  ASSERT_TRUE(first) << first.error().message();
  // The first member holds a live connection; the others' URI reaches no daemon.
  PooledSource pool(ConnectionSettings{.uri = kNoDaemonURI}, 2, std::move(*first));
  auto busy = pool.Acquire();
  ASSERT_TRUE(busy) << busy.error().message();
  auto second = pool.Acquire();
  ASSERT_TRUE(second) << "the first member serves when another cannot connect: " << second.error().message();
  EXPECT_EQ(second->get(), busy->get());
  EXPECT_EQ(pool.connected(), 1u);
}

}  // namespace
}  // namespace tovik::libvirtclient
