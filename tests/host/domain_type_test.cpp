/*
 * Checks how the domain type, kvm or qemu, is chosen. The pure function takes the cpuinfo text,
 * the presence of the device and an override as arguments, so the cases need no special hardware;
 * the detecting function is then run on the real environment. Without an override, kvm needs both
 * a CPU flag and the device.
 */
#include "host/domain_type.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace tovik::host {
namespace {

TEST(DomainTypeChoice, FollowsFlagsLineDeviceAndOverride) {
  const std::string vmx = "processor\t: 0\nflags\t\t: fpu vme vmx sse2\n";
  const std::string svm = "flags\t\t: fpu svm\n";
  // Flags must match as whole words on the flags line: avx512_vmxx and svmx merely contain them,
  // and the model name does not count.
  const std::string none = "flags\t\t: fpu avx512_vmxx svmx\nmodel name\t: vmx svm\n";
  struct Case {
    std::string cpuinfo;
    bool device;
    std::string override_type;
    std::string type;
    bool overridden;
  };
  for (const Case& c :
       {Case{vmx, true, "", "kvm", false}, Case{svm, true, "", "kvm", false}, Case{vmx, false, "", "qemu", false},
        Case{none, true, "", "qemu", false}, Case{"", true, "", "qemu", false}, Case{none, false, "kvm", "kvm", true},
        Case{vmx, true, "qemu", "qemu", true}, Case{vmx, true, "xen", "kvm", false},
        Case{none, true, "KVM", "qemu", false}}) {
    DomainTypeChoice choice = ChooseDomainType(c.cpuinfo, c.device, c.override_type);
    EXPECT_EQ(choice.type, c.type) << c.cpuinfo << " / " << c.override_type;
    EXPECT_EQ(choice.overridden, c.overridden) << c.override_type;
  }
}

TEST(DomainTypeChoice, EnvironmentOverrideWinsOnThisHost) {
  // The environment belongs to the whole process, so the variable is removed again before the last
  // check.
  ASSERT_EQ(::setenv("TOVIK_DOMAIN_TYPE", "kvm", 1), 0);
  EXPECT_EQ(DetectDomainType().type, "kvm");
  ASSERT_EQ(::setenv("TOVIK_DOMAIN_TYPE", "qemu", 1), 0);
  EXPECT_EQ(DetectDomainType().type, "qemu");
  EXPECT_TRUE(DetectDomainType().overridden);
  ::unsetenv("TOVIK_DOMAIN_TYPE");
  EXPECT_FALSE(DetectDomainType().overridden);
}

}  // namespace
}  // namespace tovik::host
