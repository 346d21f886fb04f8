#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "libvirtclient/client.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

using testing::NodeURI;

constexpr const char* kPlainUUID = "4f2b8d1c-7a6e-4c3b-9e1f-5a0d2c8b6e03";
// Well formed on purpose: libvirt can parse it, so the lookup fails with code 42, no such domain,
// and not because of the text itself.
constexpr const char* kMissingUUID = "00000000-0000-4000-8000-000000000001";

// Failures of the real client on libvirt's test driver, with the kind the
// HTTP layer turns into a status. The texts stay those users already see.
struct KindCase {
  // Becomes the suffix of the gtest name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  std::string name;
  std::function<core::Status(Client&)> call;
  core::ErrorKind kind;
  std::string message_start;
  // Stays last with a default so that rows can leave it out; the rows that rely on the network
  // tovik-a being defined name networks_node.xml instead.
  std::string node = "domains_node.xml";
};

// gtest finds this through the argument's namespace, so it has to sit beside KindCase; without it
// a failing row would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// Drops the value of a result and keeps its error. A default Status means success, so an
// unexpected success is caught by the ASSERT_FALSE in the test.
template <typename T>
core::Status statusOf(const core::Result<T>& result) {
  if (result) return {};
  return result.error();
}

class ErrorKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ErrorKinds, FailureCarriesItsKindAndText) {
  auto client = NewClient(NodeURI(GetParam().node), "isos", "templates");
  ASSERT_TRUE(client) << client.error().message();
  // The first star opens the result, the second the pointer it holds.
  core::Status status = GetParam().call(**client);
  // Must stop the test here: the lines below read error(), which has a meaning only for a failed
  // status.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), GetParam().kind) << status.error().message();
  EXPECT_TRUE(status.error().message().starts_with(GetParam().message_start)) << status.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Client, ErrorKinds,
    ::testing::Values(
        KindCase{"MissingVMDetails", [](Client& c) { return statusOf(c.GetVMDetails(kMissingUUID)); },
                 core::ErrorKind::kNotFound, "lookup domain: virError(Code=42,"},
        KindCase{"MalformedUUIDIsNotFoundToo", [](Client& c) { return statusOf(c.GetVMDetails("not-a-uuid")); },
                 core::ErrorKind::kNotFound, "lookup domain: virError("},
        KindCase{"MissingVMAction", [](Client& c) { return c.PerformVMAction(kMissingUUID, VMAction::kStart); },
                 core::ErrorKind::kNotFound, "lookup domain: "},
        KindCase{"MissingNetwork", [](Client& c) { return c.UpdateNetwork("no-such-net", NetworkAction::kStart); },
                 core::ErrorKind::kNotFound, "failed to lookup network 'no-such-net': virError(Code=43,"},
        KindCase{"DuplicateNetwork", [](Client& c) { return c.CreateNetwork("tovik-a", "tovik-br9"); },
                 core::ErrorKind::kConflict, "a network named tovik-a already exists", "networks_node.xml"},
        KindCase{"MissingPool", [](Client& c) { return statusOf(c.GetVolumes("no-such-pool")); },
                 core::ErrorKind::kNotFound, ""},
        KindCase{"MissingConsoleDomain", [](Client& c) { return statusOf(c.OpenConsole("no-such-vm")); },
                 core::ErrorKind::kNotFound, "failed to lookup domain: virError(Code=42,"},
        KindCase{"MissingImportSource",
                 [](Client& c) { return statusOf(c.ImportImageFromPath("/nonexistent/tovik-image.qcow2")); },
                 core::ErrorKind::kNotFound, "source path does not exist: /nonexistent/tovik-image.qcow2"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovik::libvirtclient
