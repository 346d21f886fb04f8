/*
 * Checks the column layout of TableWriter by feeding it tab-separated lines and comparing the
 * whole rendered text. A cell followed by a tab is padded to the widest such cell of its column
 * plus two spaces, while the last cell of a line is printed as it is.
 */
#include "cmd/output/table.h"

#include <gtest/gtest.h>

namespace tovik::cmd::output {
namespace {

struct TableCase {
  std::string name;
  std::vector<std::string> lines;  // tab-separated
  std::string expected;
};

class TableWriterTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableWriterTest, AlignsColumns) {
  TableWriter table;
  for (const auto& line : GetParam().lines) table.AddLine(line);
  EXPECT_EQ(table.Render(), GetParam().expected);
}

// In the alignment case "default" has 7 characters, so the first column takes 9 and "NAME" gets
// five spaces. In the final-cell case "bbbbbbbb" ends its line, so "d" alone sets the second
// column to 1 + 2 = 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableWriterTest,
    ::testing::Values(
        TableCase{"empty", {}, ""},
        TableCase{"widest_cell_plus_two_last_unpadded",
                  {"NAME\tSTATE\tAUTOSTART", "----\t-----\t---------", "default\tactive\tyes", "x\t\tno"},
                  "NAME     STATE   AUTOSTART\n"
                  "----     -----   ---------\n"
                  "default  active  yes\n"
                  "x                no\n"},
        TableCase{"one_column_is_never_padded", {"a", "longer"}, "a\nlonger\n"},
        TableCase{"empty_column_still_gets_two_spaces", {"\tb", "\tc"}, "  b\n  c\n"},
        TableCase{"widths_count_characters_not_bytes",
                  {"ID\tSTATUS\tX", "1\tDownloaded ✅\t-", "2\tüber\t-"},
                  "ID  STATUS        X\n"
                  "1   Downloaded ✅  -\n"
                  "2   über          -\n"},
        TableCase{"a_final_cell_does_not_widen_the_column", {"a\tbbbbbbbb", "cc\td\te"}, "a   bbbbbbbb\ncc  d  e\n"},
        TableCase{"trailing_tab_ends_with_an_empty_last_cell", {"a\t", "bbb\t"}, "a    \nbbb  \n"}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovik::cmd::output
