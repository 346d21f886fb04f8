// The JSON record decoder of request bodies: any bytes decode to a record or
// to an error, and a decoded record encodes to text that decodes back to the
// same record (its second encoding is the first one).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_codec.h"
#include "core/records_json.h"
#include "server/vms/vm_requests.h"

namespace {

using namespace tovik;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

template <typename T>
void decodeRecord(std::string_view body) {
  auto decoded = core::DecodeJSON<T>(body, core::JSONInput::kFirstValue);
  if (!decoded) return;
  std::string first = core::EncodeJSON(*decoded);
  auto again = core::DecodeJSON<T>(first, core::JSONInput::kWholeText);
  if (!again) fail("encoded record does not decode", first + " -> " + again.error().message());
  std::string second = core::EncodeJSON(*again);
  if (second != first) fail("record changed on the way back", first + " != " + second);
}

// The parser and writer alone: written text parses back to a value written the same way.
void parseAndDump(std::string_view body) {
  auto parsed = core::ParseJSON(body, core::JSONInput::kWholeText);
  if (!parsed) return;
  std::string first = core::DumpJSON(*parsed);
  auto again = core::ParseJSON(first, core::JSONInput::kWholeText);
  if (!again) fail("written JSON does not parse", first + " -> " + again.error().message());
  if (core::DumpJSON(*again) != first) fail("JSON changed on the way back", first);
  (void)core::DumpJSON(*parsed, 2);
}

}  // namespace

// The first byte chooses the record (the request bodies of the API first), the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0: decodeRecord<core::VMCreationConfig>(body); break;
    case 1: decodeRecord<core::VolumeConfig>(body); break;
    case 2: decodeRecord<core::CreateSnapshotRequest>(body); break;
    case 3: decodeRecord<server::VMActionRequest>(body); break;
    case 4: decodeRecord<server::AttachDiskRequest>(body); break;
    case 5: decodeRecord<server::AttachNetworkRequest>(body); break;
    case 6: decodeRecord<core::VM_Detailed>(body); break;
    case 7: decodeRecord<core::HostResources>(body); break;
    case 8: decodeRecord<core::PerformanceSample>(body); break;
    default: parseAndDump(body); break;
  }
  return 0;
}
