/*
 * Compares the complete text of FormatVMList, including spaces and terminal colour codes, with
 * strings assembled by hand. The expected text is always a fixed head, then one row for each VM in
 * input order, then a fixed tail, so the tests differ only in their rows.
 */
#include "cmd/output/vm_table.h"

#include <gtest/gtest.h>

namespace tovik::cmd::output {
namespace {

const std::string kEquals(80, '=');
const std::string kHyphens(80, '-');

// The gaps follow from the format string: NAME is padded to 36 and followed by a space, which
// makes 32 + 1 = 33. After STATUS come 6 of padding, a space, an empty field of 8 and another
// space, 16 in all.
std::string expectedHead() {
  return "\n" + kEquals + "\nVirtual Machines Status\n" + kEquals + "\n\n" +
         // "%-36s %-12s %-8s CPU%-8s MEM%-8s UP%-8s IP\n"
         "NAME" + std::string(33, ' ') + "STATUS" + std::string(16, ' ') + "CPU" + std::string(9, ' ') + "MEM" +
         std::string(9, ' ') + "UP" + std::string(9, ' ') + "IP\n" + kHyphens + "\n";
}

std::string expectedTail() { return "\n" + kEquals + "\n"; }

// The UUID, the vCPU count and the OS are filled in but appear in no expected row, so a table that
// began to print them would fail.
core::VM_Summary summary(std::string name, std::string state, std::uint64_t memory_kb, double cpu, std::uint64_t uptime,
                         core::OptionalList<std::string> addresses) {
  core::VM_Summary vm;
  vm.Name = std::move(name);
  vm.UUID = "0b9b8a5e-0000-4000-8000-000000000001";
  vm.State = std::move(state);
  vm.MemoryKB = memory_kb;
  vm.VCPUs = 4;
  vm.CPUPercent = cpu;
  vm.UptimeSec = uptime;
  vm.OSInfo = "Ubuntu 22.04";
  vm.IPAddresses = std::move(addresses);
  return vm;
}

TEST(FormatVMListTest, NoVMsGivesBannerHeaderAndClosingBanner) {
  EXPECT_EQ(FormatVMList({}), expectedHead() + expectedTail());
}

// The colour codes count towards the state's width of 12: "Running" with its codes has 16
// characters, so it gets no padding. Memory is cut to whole megabytes, so 1023 KB gives 0. Missing
// and empty address lists both leave the last column blank.
TEST(FormatVMListTest, RowsInOrderWithColouredStatesAndIntegerMegabytes) {
  std::vector<core::VM_Summary> vms{
      summary("web", "Running", 2 * 1024 * 1024, 12.34, 3600, std::vector<std::string>{"10.0.0.5", "fd00::5"}),
      summary("db", "Shutoff", 1536 * 1024 + 1023, 0, 0, std::nullopt),
      summary("batch", "Paused", 1023, 100, 0, std::vector<std::string>{}),
  };
  std::string rows = "web" + std::string(34, ' ') +
                     "\x1b[32mRunning\x1b[0m 12.3    % 2048    MB 1h       10.0.0.5, fd00::5\n" + "db" +
                     std::string(35, ' ') + "\x1b[31mShutoff\x1b[0m 0.0     % 1536    MB 0s       \n" + "batch" +
                     std::string(32, ' ') + "\x1b[33mPaused\x1b[0m 100.0   % 0       MB 0s       \n";
  EXPECT_EQ(FormatVMList(vms), expectedHead() + rows + expectedTail());
}

TEST(FormatVMListTest, LongFieldsAreNotCutAndWidthsCountCharacters) {
  std::string long_name(40, 'n');
  std::vector<core::VM_Summary> vms{
      summary(long_name, "Running", 123456789ULL * 1024, 1234567.891, 0, std::nullopt),
      summary("vm-ü", "Crashed", 0, 5.05, 0, std::nullopt),
  };
  std::string rows = long_name + " \x1b[32mRunning\x1b[0m 1234567.9% 123456789MB 0s       \n" + "vm-ü" +
                     std::string(32, ' ') + " \x1b[33mCrashed\x1b[0m 5.0     % 0       MB 0s       \n";
  EXPECT_EQ(FormatVMList(vms), expectedHead() + rows + expectedTail());
}

}  // namespace
}  // namespace tovik::cmd::output
