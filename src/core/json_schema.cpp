#include "core/json_schema.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tovik::core {

std::string RecordSchemaName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  const std::size_t last_colon = name.rfind("::");
  return last_colon == std::string::npos ? name : name.substr(last_colon + 2);
}

std::string JSONSchemaSet::nameFor(const std::string& record_name) {
  auto [entry, fresh] = mode_of_.emplace(record_name, requests);
  if (fresh || entry->second == requests) return record_name;
  return record_name + (requests ? "Input" : "Output");
}

}  // namespace tovik::core
