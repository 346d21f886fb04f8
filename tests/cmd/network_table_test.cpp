/*
 * Pins the exact text that the network table and JSON formatters return for hand-built
 * core::Network values. Each case passes a list and compares the result as a string, so a change
 * in column spacing, UUID shortening, key order or escaping shows up as a failed comparison.
 */
#include "cmd/output/network_table.h"

#include <gtest/gtest.h>

namespace tovik::cmd::output {
namespace {

// With no rows, a column is as wide as its title, with two spaces before the next one.
const char* kHeader =
    "NAME  STATUS  BRIDGE  PERSISTENT  UUID\n"
    "----  ------  ------  ----------  ----\n";

TEST(FormatNetworkTable, OnlyTheHeaderWhenEmpty) { EXPECT_EQ(FormatNetworkTable({}), kHeader); }

// The widest cell sets the column: isolated-lab has 12 characters, so STATUS starts at offset 14.
// A UUID of 8 characters is printed whole; one of 9 is cut to 8 and gets three dots.
TEST(FormatNetworkTable, AlignedRowsWithShortUUIDs) {
  std::vector<core::Network> networks = {
      {.Name = "default",
       .UUID = "dd8fe884-6c02-601e-7551-cca97df1c5df",
       .IsActive = true,
       .IsPersistent = true,
       .Bridge = "virbr0"},
      {.Name = "isolated-lab", .UUID = "12345678", .IsActive = false, .IsPersistent = false, .Bridge = ""},
      {.Name = "x", .UUID = "123456789", .IsActive = true, .IsPersistent = false, .Bridge = "br-long-name"},
  };
  EXPECT_EQ(FormatNetworkTable(networks),
            "NAME          STATUS    BRIDGE        PERSISTENT  UUID\n"
            "----          ------    ------        ----------  ----\n"
            "default       Active    virbr0        Yes         dd8fe884...\n"
            "isolated-lab  Inactive                No          12345678\n"
            "x             Active    br-long-name  No          12345678...\n");
}

TEST(FormatNetworkTable, UUIDIsCutByBytes) {
  std::vector<core::Network> networks = {{.Name = "n", .UUID = "ééééé"}};  // 10 bytes
  std::string table = FormatNetworkTable(networks);
  // Four letters of two bytes each fill the eight bytes that are kept. The fields left unset print
  // as Inactive, a blank bridge and No.
  EXPECT_NE(table.find("n     Inactive          No          \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..."), std::string::npos)
      << table;
}

TEST(FormatNetworkJSON, IndentedListOrEmptyBrackets) {
  EXPECT_EQ(FormatNetworkJSON({}), "[]\n");
  std::vector<core::Network> networks = {
      {.Name = "a<b", .UUID = "u", .IsActive = true, .IsPersistent = false, .Bridge = "br0"}};
  EXPECT_EQ(FormatNetworkJSON(networks),
            "[\n"
            "  {\n"
            "    \"name\": \"a\\u003cb\",\n"
            "    \"uuid\": \"u\",\n"
            "    \"is_active\": true,\n"
            "    \"is_persistent\": false,\n"
            "    \"bridge\": \"br0\"\n"
            "  }\n"
            "]\n");
}

}  // namespace
}  // namespace tovik::cmd::output
