#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::cmd::output {

// An aligned table: every cell except the last of its line is padded with
// spaces to the width of the widest cell of its column plus two; the last cell
// is written as it is. Widths count characters. Nothing is written until the
// table is complete.
class TableWriter {
 public:
  // One line whose cells are separated by tab characters ("ID\tNAME").
  void AddLine(std::string_view tab_separated);
  void AddRow(std::vector<std::string> cells);

  std::string Render() const;
  void WriteTo(std::ostream& out) const { out << Render(); }

 private:
  std::vector<std::size_t> columnWidths() const;

  std::vector<std::vector<std::string>> rows_;
};

}  // namespace tovik::cmd::output
