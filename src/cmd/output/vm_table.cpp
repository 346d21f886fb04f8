#include "cmd/output/vm_table.h"

#include <cstdio>

#include "cmd/output/format_uptime.h"
#include "cmd/output/text.h"
#include "libvirtclient/client.h"

namespace tovik::cmd::output {

namespace {

constexpr std::size_t kRuleWidth = 80;
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kReset = "\x1b[0m";

std::string joined(const core::OptionalList<std::string>& addresses) {
  std::string text;
  // An absent list and an empty one both give an empty cell.
  if (!addresses) return text;
  for (const auto& address : *addresses) {
    if (!text.empty()) text += ", ";
    text += address;
  }
  return text;
}

// "%-8.1f%%": one decimal, padded to eight characters, then a percent sign.
std::string percentCell(double percent) {
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", percent);
  // The padding stands between number and sign: 12.5 gives "12.5", four spaces and "%".
  return PadRight(number, 8) + "%";
}

// "%-36s %-12s %-8.1f%% %-8dMB %-8s %s\n"
std::string vmLine(const core::VM_Summary& vm) {
  std::string line = PadRight(vm.Name, 36) + " ";
  line += PadRight(ColouredState(vm.State), 12) + " ";
  line += percentCell(vm.CPUPercent) + " ";
  line += PadRight(std::to_string(vm.MemoryKB / 1024), 8) + "MB ";
  line += PadRight(FormatUptime(vm.UptimeSec), 8) + " ";
  line += joined(vm.IPAddresses) + "\n";
  return line;
}

// "%-36s %-12s %-8s CPU%-8s MEM%-8s UP%-8s IP\n" over "NAME", "STATUS" and four empty texts.
std::string headerLine() {
  std::string line = PadRight("NAME", 36) + " " + PadRight("STATUS", 12) + " " + PadRight("", 8);
  line += " CPU" + PadRight("", 8) + " MEM" + PadRight("", 8) + " UP" + PadRight("", 8) + " IP\n";
  return line;
}

}  // namespace

std::string ColouredState(std::string_view state) {
  // The comparison is exact and case-sensitive, so "running" would come out yellow.
  const char* colour = state == "Running" ? kGreen : state == "Shutoff" ? kRed : kYellow;
  std::string text(colour);
  text += state;
  // Without the reset the colour would run on into the following columns.
  text += kReset;
  return text;
}

std::string FormatVMList(const std::vector<core::VM_Summary>& summaries) {
  const std::string equals(kRuleWidth, '=');
  std::string text = "\n" + equals + "\nVirtual Machines Status\n" + equals + "\n\n";
  text += headerLine();
  text += std::string(kRuleWidth, '-') + "\n";
  for (const auto& vm : summaries) text += vmLine(vm);
  text += "\n" + equals + "\n";
  return text;
}

}  // namespace tovik::cmd::output
