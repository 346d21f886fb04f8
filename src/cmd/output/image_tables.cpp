#include "cmd/output/image_tables.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cmd/output/table.h"
#include "core/json.h"

namespace tovik::cmd::output {

namespace {

std::string sizeText(const nlohmann::ordered_json& image) {
  // A "size" key decides alone: when its value is not text the cell stays empty and size_gb is not
  // consulted.
  if (image.is_object() && image.contains("size")) return TextOf(image, "size");
  // The contains test has to come first, because operator[] on a const object requires an existing
  // key.
  if (!image.is_object() || !image.contains("size_gb") || !image["size_gb"].is_number()) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", image["size_gb"].get<double>());
  return text;
}

std::string progressCell(const nlohmann::ordered_json& image) {
  if (!image.is_object() || !image.contains("progress") || !image["progress"].is_number()) return "";
  return ProgressPercent(image["progress"].get<double>());
}

}  // namespace

std::string TextOf(const nlohmann::ordered_json& object, const std::string& key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  // The type test guards get, which throws when the value is not a string.
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

bool IsTrue(const nlohmann::ordered_json& object, const std::string& key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::string ProgressPercent(double fraction) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
  return text;
}

core::Result<nlohmann::ordered_json> CatalogueFromJSON(const std::string& body) {
  auto value = core::ParseJSON(body);
  if (!value) return value.error();
  // A null body value becomes an empty array, so the tables show just their two heading lines.
  if (value->is_null()) return nlohmann::ordered_json::array();
  if (!value->is_array())
    return core::Error("cannot decode " + std::string(value->type_name()) + " as a list of objects");
  for (const auto& element : *value) {
    // One element of another type, such as a number, fails the whole catalogue. A null element
    // passes and later gives a row with empty text cells and the status "Available".
    if (!element.is_object() && !element.is_null()) {
      return core::Error("cannot decode " + std::string(element.type_name()) + " as an object");
    }
  }
  return value;
}

std::string FormatImageListTable(const nlohmann::ordered_json& catalogue) {
  TableWriter table;
  table.AddLine("ID\tNAME\tOS\tVERSION\tARCH\tSIZE\tSTATUS");
  table.AddLine("---\t----\t--\t-------\t----\t----\t------");
  for (const auto& image : catalogue) {
    table.AddRow({TextOf(image, "id"), TextOf(image, "name"), TextOf(image, "os"), TextOf(image, "version"),
                  TextOf(image, "architecture"), sizeText(image),
                  IsTrue(image, "downloaded") ? "Downloaded" : "Available"});
  }
  return table.Render();
}

std::string FormatImageStatusTable(const nlohmann::ordered_json& catalogue) {
  TableWriter table;
  table.AddLine("ID\tNAME\tSTATUS\tPROGRESS");
  table.AddLine("---\t----\t------\t--------");
  for (const auto& image : catalogue) {
    std::string status = "Available";
    std::string progress;
    // With both flags true the image counts as downloaded, and the fixed "100%" replaces whatever
    // progress the reply carries.
    if (IsTrue(image, "downloaded")) {
      status = "Downloaded";
      progress = "100%";
    } else if (IsTrue(image, "downloading")) {
      status = "Downloading";
      progress = progressCell(image);
    }
    table.AddRow({TextOf(image, "id"), TextOf(image, "name"), status, progress});
  }
  return table.Render();
}

std::string FormatImageStatusReport(const std::string& id, const nlohmann::ordered_json& status) {
  std::string report = "Image ID: " + id + "\n";
  if (IsTrue(status, "downloaded")) {
    report += "Status: Downloaded ✅\n";
    if (status.is_object() && status.contains("path") && status["path"].is_string()) {
      report += "Path: " + status["path"].get<std::string>() + "\n";
    }
  } else if (IsTrue(status, "downloading")) {
    report += "Status: Downloading 📥\n";
    // Without a numeric progress the cell text is empty and the line is left out of the report.
    if (const std::string progress = progressCell(status); !progress.empty()) report += "Progress: " + progress + "\n";
  } else {
    report += "Status: Available for download\n";
  }
  return report;
}

}  // namespace tovik::cmd::output
