/*
 * Collects rows of cells and lays them out as aligned text. Rows are kept until Render, since a
 * column's width depends on its widest cell, which may come last. Rows may differ in length.
 */
#include "cmd/output/table.h"

#include <algorithm>

#include "cmd/output/text.h"

namespace tovik::cmd::output {

namespace {
constexpr std::size_t kCellPadding = 2;
}  // namespace

void TableWriter::AddLine(std::string_view tab_separated) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = tab_separated.find('\t', start);
    // At the last cell tab is npos, and substr cuts the oversized count to the rest of the text.
    cells.emplace_back(tab_separated.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  AddRow(std::move(cells));
}

void TableWriter::AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

// Only cells that are followed by another cell on their line take part.
std::vector<std::size_t> TableWriter::columnWidths() const {
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    // A row of three cells needs two widths. Adding one on the left avoids unsigned wrap-around
    // for an empty row.
    if (row.size() > widths.size() + 1) widths.resize(row.size() - 1, 0);
    for (std::size_t column = 0; column + 1 < row.size(); ++column) {
      widths[column] = std::max(widths[column], CharacterCount(row[column]));
    }
  }
  return widths;
}

std::string TableWriter::Render() const {
  std::vector<std::size_t> widths = columnWidths();
  std::string text;
  for (const auto& row : rows_) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      bool last = column + 1 == row.size();
      // The last cell may have no width entry, so widths is read just for the others.
      text += last ? row[column] : PadRight(row[column], widths[column] + kCellPadding);
    }
    text += '\n';
  }
  return text;
}

}  // namespace tovik::cmd::output
