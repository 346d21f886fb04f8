#include "cmd/vm_move.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>

#include "cmd/command.h"
#include "cmd/connect.h"
#include "cmd/move_progress.h"
#include "libvirtclient/move/move.h"

namespace tovik::cmd {

namespace {

constexpr const char* kMoveLong =
    "Move a VM to another registered host with its disks.\n\n"
    "A running VM moves live: its disks and memory are copied while it runs and it pauses only\n"
    "for the last step. A stopped VM (or --cold) has its disks copied and checked, then is\n"
    "defined on the target. The target needs storage pools of the same names as the VM's\n"
    "disks. On success the source's volumes are removed; on a failure or Ctrl-C the VM stays\n"
    "where it was and nothing is left on the target.\n\nExamples:\n"
    "  tovik vm move web1 --to rack2\n  tovik --host rack2 vm move web1 --to local --cold";

std::atomic<bool> move_cancelled{false};

extern "C" void cancelMove(int /*signal*/) { move_cancelled.store(true); }

// SIGINT sets the cancel flag while it lives.
class CancelOnInterrupt {
 public:
  CancelOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = cancelMove;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;
  ~CancelOnInterrupt() { sigaction(SIGINT, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

CommandStatus runMove(const Invocation& invocation) {
  const std::string& name = invocation.Args()[0];
  const std::string& to = invocation.Text("to");
  auto from = TargetOfFlags(invocation);
  if (!from) return CommandStatus::Fatal("Failed to move VM", from.error());
  auto destination = TargetOfHost(to);
  if (!destination) return CommandStatus::Fatal("Failed to move VM", destination.error());
  if (destination->uri == from->uri) return CommandStatus::Fatal("Failed to move VM: the VM is already on host " + to);
  auto source = libvirtclient::move::OpenHost(from->uri);
  if (!source) return CommandStatus::Fatal("Failed to connect to the source host", source.error());
  auto target = libvirtclient::move::OpenHost(destination->uri);
  if (!target) return CommandStatus::Fatal("Failed to connect to host " + to, target.error());

  libvirtclient::move::MoveRequest request;
  request.vm = name;
  request.target_uri = destination->uri;
  request.source_uri = from->uri;
  if (invocation.Bool("cold")) request.live = false;
  MoveProgressView view(std::cout, ::isatty(STDOUT_FILENO) == 1);
  move_cancelled.store(false);
  CancelOnInterrupt interrupt;
  auto moved = libvirtclient::move::MoveVM(
      source->get(), target->get(), request,
      [&view](const libvirtclient::move::MoveProgress& progress) {
        view.Show(progress.phase, progress.bytes_done, progress.bytes_total);
      },
      move_cancelled);
  view.Finish();
  if (!moved) {
    if (libvirtclient::move::IsCancelled(moved.error())) {
      return CommandStatus::Fatal("Move cancelled: VM '" + name + "' stays on its host");
    }
    return CommandStatus::Fatal("Failed to move VM", moved.error());
  }
  std::cout << "VM '" << name << "' moved to " << to << (moved->live ? " (live" : " (cold") << ", "
            << BytesText(moved->bytes_total) << " of disks";
  if (moved->downtime_ms >= 0) std::cout << ", downtime " << moved->downtime_ms << " ms";
  std::cout << ")\n";
  if (!moved->warning.empty()) std::cerr << "Warning: " << moved->warning << "\n";
  return CommandStatus::Success();
}

}  // namespace

void AddVMMoveCommand(Command& vm) {
  vm.AddCommand({"move [name]", "Move a VM to another host", kMoveLong, ExactArgs(1)}, runMove)
      .AddTextFlag("to", "", "The registered host to move the VM to")
      .AddBoolFlag("cold", false, "Copy the disks of the stopped VM instead of a live move")
      .MarkRequired("to");
}

}  // namespace tovik::cmd
