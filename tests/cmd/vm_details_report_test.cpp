// The report that `vm details` prints.

#include <gtest/gtest.h>

#include "cmd/output/vm_details_report.h"

namespace tovik::cmd::output {
namespace {

// The common starting point of these tests: addresses, disks, networks, CPU load and uptime are
// left untouched. 2097152 KB / 1024 gives the 2048 MB of the report.
core::VM_Detailed shutOffVM() {
  core::VM_Detailed details;
  details.Summary.Name = "web";
  details.Summary.UUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
  details.Summary.State = "Shutoff";
  details.Summary.MemoryKB = 2097152;
  details.Summary.VCPUs = 2;
  details.OS = "hvm";
  return details;
}

// Missing addresses, uptime, disks and networks drop their lines entirely, whereas the CPU line
// stays and shows 0.0%.
TEST(FormatVMDetails, ShutOffVMWithoutDevicesHasOnlyTheSummary) {
  EXPECT_EQ(FormatVMDetails(shutOffVM()),
            "\n=== VM Details: web ===\n"
            "UUID: 6695eb01-f6a4-8304-79aa-97f2502e193f\n"
            "State: Shutoff\n"
            "Memory: 2048 MB\n"
            "vCPUs: 2\n"
            "OS: hvm\n"
            "CPU Usage: 0.0%\n"
            "\n");
}

// The numbers exercise the conversions. 1048575 KB is one short of 1024 MB and is cut to 1023, not
// rounded up. 90061 s is 86400 + 3600 + 60 + 1, hence "1d 1h 1m 1s". 12.345 is printed with one
// decimal as 12.3.
TEST(FormatVMDetails, RunningVMWithAddressesUptimeDisksAndNetworks) {
  core::VM_Detailed details = shutOffVM();
  details.Summary.State = "Running";
  details.Summary.MemoryKB = 1048575;
  details.Summary.CPUPercent = 12.345;
  details.Summary.UptimeSec = 90061;
  details.Summary.IPAddresses = std::vector<std::string>{"192.168.122.10", "10.0.0.5"};
  // The second disk has no path. It keeps its line, with nothing between the colon's space and the
  // type.
  details.Disks =
      std::vector<core::Disk>{{"/var/lib/tovik/images/web-disk-0.qcow2", "vda", "disk"}, {"", "vdb", "disk"}};
  details.Nics = std::vector<core::NIC>{{"52:54:00:aa:bb:01", "default", "virtio"}};
  EXPECT_EQ(FormatVMDetails(details),
            "\n=== VM Details: web ===\n"
            "UUID: 6695eb01-f6a4-8304-79aa-97f2502e193f\n"
            "State: Running\n"
            "Memory: 1023 MB\n"
            "vCPUs: 2\n"
            "OS: hvm\n"
            "IP Addresses: 192.168.122.10, 10.0.0.5\n"
            "Uptime: 1d 1h 1m 1s\n"
            "CPU Usage: 12.3%\n"
            "\nDisks:\n"
            "  - vda: /var/lib/tovik/images/web-disk-0.qcow2 (disk)\n"
            "  - vdb:  (disk)\n"
            "\nNetworks:\n"
            "  - 52:54:00:aa:bb:01: default (virtio)\n"
            "\n");
}

// A list that is present but empty must look the same as one that was never set. Comparing two
// reports keeps this test independent of the exact layout.
TEST(FormatVMDetails, EmptyListsPrintNoBlocks) {
  core::VM_Detailed details = shutOffVM();
  details.Summary.IPAddresses = std::vector<std::string>{};
  details.Disks = std::vector<core::Disk>{};
  details.Nics = std::vector<core::NIC>{};
  EXPECT_EQ(FormatVMDetails(details), FormatVMDetails(shutOffVM()));
}

}  // namespace
}  // namespace tovik::cmd::output
