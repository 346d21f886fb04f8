#include "cmd/host_states.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cmd/connect.h"
#include "libvirtclient/client.h"
#include "server/hosts/host_reply.h"

namespace tovik::cmd {

namespace {

server::hosts::HostReply describe(const config::HostEntry& entry) {
  auto target = TargetOfHost(entry.name);
  if (!target) return server::hosts::DescribeHost(entry.name, entry.uri, target.error());
  auto client = SystemConnector()(*target);
  if (!client) return server::hosts::DescribeHost(entry.name, entry.uri, client.error());
  return server::hosts::DescribeHost(entry.name, entry.uri, (*client)->GetHostStatus());
}

// What the threads fill in. It is shared with them, so a thread still stuck in
// a connect after the limit (a host whose address drops packets) writes into
// it harmlessly after the listing has gone.
struct Answers {
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::optional<server::hosts::HostReply>> replies;
  std::size_t answered = 0;
};

}  // namespace

std::vector<server::hosts::HostReply> ReadHostStates(const std::vector<config::HostEntry>& hosts,
                                                     std::chrono::milliseconds limit) {
  auto answers = std::make_shared<Answers>();
  answers->replies.resize(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    std::thread([answers, entry = hosts[i], i] {
      server::hosts::HostReply reply = describe(entry);
      const std::scoped_lock hold(answers->lock);
      answers->replies[i] = std::move(reply);
      ++answers->answered;
      answers->done.notify_all();
    }).detach();
  }
  std::unique_lock hold(answers->lock);
  answers->done.wait_for(hold, limit, [&] { return answers->answered == hosts.size(); });
  std::vector<server::hosts::HostReply> states;
  states.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (answers->replies[i]) {
      states.push_back(*answers->replies[i]);
    } else {
      states.push_back(server::hosts::SilentHost(hosts[i].name, hosts[i].uri));
    }
  }
  return states;
}

}  // namespace tovik::cmd
