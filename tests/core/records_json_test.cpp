#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/records_json.h"

namespace tovik::core {
namespace {

// IPAddresses is left unset on purpose, so that encoding the summary shows null for it.
VM_Summary sampleSummary() {
  VM_Summary summary;
  summary.Name = "web";
  summary.UUID = "6f1c2a3e-0000-4000-8000-000000000001";
  summary.State = "Running";
  summary.MemoryKB = 2097152;
  summary.VCPUs = 2;
  summary.CPUPercent = 12.5;
  summary.UptimeSec = 42;
  summary.OSInfo = "Ubuntu";
  return summary;
}

CloudInitNetworkConfig dhcpOnly() {
  CloudInitNetworkConfig config;
  config.UseDHCP = true;
  return config;
}

// The members of Summary are written straight into the outer object, ahead of the detailed fields,
// with no nested "summary" key. Lists that were never filled become null.
TEST(RecordEncodeTest, DetailedVMIsOneFlatObjectWithNullLists) {
  VM_Detailed detailed;
  detailed.Summary = sampleSummary();
  detailed.MaxMemoryKB = 4194304;
  detailed.XML = "<domain type='kvm'><name>web</name></domain>";
  detailed.OS = "hvm";
  EXPECT_EQ(EncodeJSON(detailed),
            R"({"name":"web","uuid":"6f1c2a3e-0000-4000-8000-000000000001","state":"Running",)"
            R"("memory_kb":2097152,"vcpus":2,"cpu_percent":12.5,"uptime_sec":42,"os_info":"Ubuntu",)"
            R"("ip_addresses":null,"max_memory_kb":4194304,)"
            R"("xml":"\u003cdomain type='kvm'\u003e\u003cname\u003eweb\u003c/name\u003e\u003c/domain\u003e",)"
            R"("disks":null,"nics":null,"os":"hvm"})");

  detailed.Disks = std::vector<Disk>{{"/var/lib/tovik/images/web.qcow2", "vda", "disk"}};
  // A list that is set but empty is written as [], so a reader can tell "none" from "not filled
  // in".
  detailed.Nics = std::vector<NIC>{};
  const std::string text = EncodeJSON(detailed);
  EXPECT_NE(text.find(R"("disks":[{"source_path":"/var/lib/tovik/images/web.qcow2","target_dev":"vda",)"
                      R"("device":"disk"}],"nics":[],)"),
            std::string::npos)
      << text;
  EXPECT_EQ(nlohmann::json::parse(text)["xml"], detailed.XML);
}

// Whether an empty value appears depends on the field, not on its type, so these rows fix the
// choice record by record.
TEST(RecordEncodeTest, ListsAndOmittedFields) {
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    const char* json;
  };
  const Case cases[] = {
      {"unfilled list", [] { return EncodeJSON(VM_Summary{}.IPAddresses); }, "null"},
      {"filled empty list",
       [] {
         SystemInterface interface;
         // emplace() makes the optional hold an empty list, which gives [] here; left unset it
         // would be null.
         interface.IPAddresses.emplace();
         return EncodeJSON(interface);
       },
       R"({"name":"","type":"","state":"","ip_addresses":[],"mac_address":"","mtu":0,"speed":"",)"
       R"("rx_bytes":0,"tx_bytes":0,"rx_packets":0,"tx_packets":0})"},
      {"list of records",
       [] {
         return EncodeJSON(std::vector<HealthCheck>{{"info", "ok"}});
       },
       R"([{"type":"info","message":"ok"}])"},
      {"DHCP only, true", [] { return EncodeJSON(dhcpOnly()); }, R"({"useDHCP":true})"},
      {"DHCP only, false", [] { return EncodeJSON(CloudInitNetworkConfig{}); }, R"({"useDHCP":false})"},
      {"static network",
       [] {
         // The DNS list is set but empty, and it is left out altogether because this field is one
         // of those omitted when empty.
         return EncodeJSON(CloudInitNetworkConfig{false, "10.0.0.5", 24, "10.0.0.1", std::vector<std::string>{}});
       },
       R"({"useDHCP":false,"ipAddress":"10.0.0.5","prefix":24,"gateway":"10.0.0.1"})"},
      {"snapshot request without description",
       [] {
         // An empty description is dropped from the request, while the Snapshot record below still
         // writes its empty description.
         return EncodeJSON(CreateSnapshotRequest{"s1", ""});
       },
       R"({"name":"s1"})"},
      {"snapshot request with description",
       [] {
         return EncodeJSON(CreateSnapshotRequest{"s1", "before"});
       },
       R"({"name":"s1","description":"before"})"},
      {"snapshot without description",
       [] {
         return EncodeJSON(Snapshot{"s1", "running", 1700000000, ""});
       },
       R"({"name":"s1","state":"running","creation_ts":1700000000,"description":""})"},
      {"creation request without cloud-init",
       [] {
         // Zeros, false and empty strings are written out, and just the unset cloud-init part is
         // missing. Keys start with capitals here, unlike those of the other records.
         VMCreationConfig config;
         config.Name = "a";
         return EncodeJSON(config);
       },
       R"({"Name":"a","MemoryMB":0,"VCPUs":0,"ImageName":"","ImageType":"","StartOnCreate":false,)"
       R"("NetworkName":"","DiskPool":"","DiskSizeGB":0,"EnableCloudInit":false})"},
      {"cloud-init with empty fields",
       [] {
         CloudInitConfig config;
         // Setting an empty package list makes no difference to the text, since packages are
         // omitted when empty; the four plain string fields are still written.
         config.CommonFields.Packages.emplace();
         return EncodeJSON(config);
       },
       R"({"commonFields":{"hostname":"","username":"","password":"","sshKeys":""},"rawUserData":""})"},
      {"large counters",
       [] {
         // This is 2^64 - 1, the largest unsigned 64-bit value; it must appear digit for digit and
         // not pass through a double, which cannot hold it exactly.
         return EncodeJSON(PerformanceSample{18446744073709551615u, 0, 0, 0, 0, 0});
       },
       R"({"cpu_nanosecs":18446744073709551615,"memory_used_kb":0,"disk_read_bytes":0,)"
       R"("disk_write_bytes":0,"net_rx_bytes":0,"net_tx_bytes":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encode(), c.json) << c.name;
}

TEST(RecordEncodeTest, IndentedAndEmbeddedInReplies) {
  EXPECT_EQ(EncodeJSON(Volume{"v", "/p", 1}, 2), "{\n  \"name\": \"v\",\n  \"path\": \"/p\",\n  \"capacity_b\": 1\n}");
  nlohmann::ordered_json reply;
  // ToJSONValue gives a JSON value rather than text, so a record can sit inside a larger reply
  // without being quoted a second time.
  reply["pool"] = ToJSONValue(StoragePool{"default", "Active", 10, 5});
  reply["message"] = "<ok>";
  EXPECT_EQ(
      DumpJSON(reply),
      R"({"pool":{"name":"default","state":"Active","capacity_b":10,"allocation_b":5},"message":"\u003cok\u003e"})");
}

// Accepted bodies come first, with a check of the decoded record, followed by refused ones.
// Numbers are strict: 1.0 and 1e2 are refused for an integer field although they are whole, -0 is
// refused for an unsigned one, and 2^64 and 2^63 are just past the unsigned and signed ranges.
// Strings are not converted to numbers or booleans.
TEST(RecordDecodeTest, CreationRequestBodies) {
  struct Case {
    const char* body;
    bool ok;
    std::function<void(const VMCreationConfig&)> check;
  };
  const auto nothing = [](const VMCreationConfig&) {};
  const Case cases[] = {
      {R"({"Name":"web","imageName":"jammy.qcow2","imageType":"template","enableCloudInit":true,"MemoryMB":2048})",
       true,
       [](const VMCreationConfig& config) {
         // The body spells some keys as "imageName" and "enableCloudInit", but they still reach
         // the fields whose own keys begin with a capital.
         EXPECT_EQ(config.Name, "web");
         EXPECT_EQ(config.ImageName, "jammy.qcow2");
         EXPECT_EQ(config.ImageType, "template");
         EXPECT_TRUE(config.EnableCloudInit);
         EXPECT_EQ(config.MemoryMB, 2048u);
       }},
      {R"({"name":"a","NAME":"b","bogus":{"x":[1]}})", true,
       [](const VMCreationConfig& config) { EXPECT_EQ(config.Name, "b"); }},
      {R"({"VCPUs":-4,"DiskSizeGB":18446744073709551615})", true,
       [](const VMCreationConfig& config) {
         // VCPUs is signed and takes -4: the decoder checks that a number fits its type, not that
         // it makes sense.
         EXPECT_EQ(config.VCPUs, -4);
         EXPECT_EQ(config.DiskSizeGB, 18446744073709551615u);
       }},
      {R"({"MemoryMB":1024,"MemoryMB":null,"Name":null})", true,
       [](const VMCreationConfig& config) {
         // null leaves a scalar as it is, so the second MemoryMB does not undo 1024 and Name keeps
         // its default.
         EXPECT_EQ(config.MemoryMB, 1024u);
         EXPECT_EQ(config.Name, "");
       }},
      {R"({"cloudInit":{"commonFields":{"username":"ubuntu","packages":["git"],"networkConfig":{"useDHCP":true,"dnsServers":[]}}}})",
       true,
       [](const VMCreationConfig& config) {
         ASSERT_TRUE(config.CloudInit.has_value());
         const CloudInitCommonFields& fields = config.CloudInit->CommonFields;
         EXPECT_EQ(fields.Username, "ubuntu");
         EXPECT_EQ(fields.Packages, std::vector<std::string>{"git"});
         ASSERT_TRUE(fields.NetworkConfig.has_value());
         EXPECT_TRUE(fields.NetworkConfig->UseDHCP);
         // An empty array in the body gives a list that is set and empty, not an unset one.
         EXPECT_EQ(fields.NetworkConfig->DNSServers, std::vector<std::string>{});
       }},
      {R"({"cloudInit":null})", true, [](const VMCreationConfig& config) { EXPECT_FALSE(config.CloudInit); }},
      {R"({"Name":"first"}{"Name":"second"})", true,
       [](const VMCreationConfig& config) { EXPECT_EQ(config.Name, "first"); }},
      {"{}garbage", true, nothing},
      {"", false, nothing},
      {R"({"MemoryMB":-1})", false, nothing},
      {R"({"MemoryMB":-0})", false, nothing},
      {R"({"MemoryMB":18446744073709551616})", false, nothing},
      {R"({"VCPUs":1.5})", false, nothing},
      {R"({"VCPUs":1.0})", false, nothing},
      {R"({"VCPUs":1e2})", false, nothing},
      {R"({"VCPUs":9223372036854775808})", false, nothing},
      {R"({"Name":5})", false, nothing},
      {R"({"StartOnCreate":"true"})", false, nothing},
      {R"({"StartOnCreate":1})", false, nothing},
      {R"({"cloudInit":[]})", false, nothing},
      {R"({"cloudInit":{"commonFields":{"packages":"git"}}})", false, nothing},
      {R"({"cloudInit":{"commonFields":{"networkConfig":{"prefix":"24"}}}})", false, nothing},
      {R"(["Name"])", false, nothing},
      {R"("web")", false, nothing},
  };
  for (const Case& c : cases) {
    const Result<VMCreationConfig> decoded = DecodeJSON<VMCreationConfig>(c.body);
    // ASSERT ends the whole test at the first wrong outcome and names the body that caused it.
    ASSERT_EQ(decoded.has_value(), c.ok) << c.body;
    if (decoded) c.check(*decoded);
  }
}

// The message gives the field's declared key, MemoryMB, rather than the spelling "memorymb" from
// the body, and quotes the rejected value.
TEST(RecordDecodeTest, ErrorNamesTheField) {
  const Result<VMCreationConfig> decoded = DecodeJSON<VMCreationConfig>(R"({"memorymb":-1})");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "json: cannot unmarshal number -1 into field MemoryMB");
}

// Decoding into a filled record merges. null keeps the hostname but clears the package list, and
// the nested object is updated in place: setting the gateway leaves UseDHCP true.
TEST(RecordDecodeTest, IntoExistingValueNullLeavesScalarsAndClearsLists) {
  CloudInitCommonFields fields;
  fields.Hostname = "keep";
  fields.Packages = std::vector<std::string>{"a"};
  fields.NetworkConfig = dhcpOnly();
  ASSERT_TRUE(DecodeJSONInto(R"({"hostname":null,"packages":null,"networkConfig":{"gateway":"10.0.0.1"}})", fields));
  EXPECT_EQ(fields.Hostname, "keep");
  EXPECT_FALSE(fields.Packages.has_value());
  ASSERT_TRUE(fields.NetworkConfig.has_value());
  EXPECT_TRUE(fields.NetworkConfig->UseDHCP);
  EXPECT_EQ(fields.NetworkConfig->Gateway, "10.0.0.1");
}

TEST(RecordDecodeTest, EncodedRecordsReadBack) {
  VM_Detailed detailed;
  detailed.Summary = sampleSummary();
  detailed.Summary.IPAddresses = std::vector<std::string>{"10.0.0.5"};
  // The XML holds an ampersand and the bytes of U+2028, both of which are escaped on the way out
  // and must be restored on the way back.
  detailed.XML = "<a>&amp;</a>\xe2\x80\xa8";
  detailed.Disks = std::vector<Disk>{{"/x", "vda", "disk"}};
  const Result<VM_Detailed> decoded = DecodeJSON<VM_Detailed>(EncodeJSON(detailed));
  ASSERT_TRUE(decoded.has_value());
  // Comparing the encoded texts covers each written field at once, including Nics, which goes out
  // as null and must come back unset.
  EXPECT_EQ(EncodeJSON(*decoded), EncodeJSON(detailed));
  EXPECT_EQ(decoded->XML, detailed.XML);
  EXPECT_EQ(decoded->Summary.CPUPercent, 12.5);
}

}  // namespace
}  // namespace tovik::core

// A struct of another package declares its own field list next to it.
namespace tovik::other {
namespace {

// The first two keys, "name" and "Name", differ only in case, which forces the decoder to choose
// between them. The other members cover a sorted map, free-form JSON and an optional scalar.
struct Reply {
  std::string lower;
  std::string upper;
  std::map<std::string, std::int64_t> counts;
  nlohmann::ordered_json extra;
  std::optional<bool> force;
};

// The tag's template argument makes this namespace an associated one, so argument-dependent lookup
// can find the function from core. The tuple's order is also the order of keys in the output.
constexpr auto JSONFields(core::JSONTag<Reply>) {
  return std::tuple{core::Field("name", &Reply::lower), core::Field("Name", &Reply::upper),
                    core::Field("counts", &Reply::counts), core::OmitEmpty("extra", &Reply::extra),
                    core::OmitEmpty("force", &Reply::force)};
}

// An exact match goes first, so "Name" fills upper although lower is listed earlier. "NAME"
// matches neither key exactly and goes to the first field that matches without regard to case,
// which is lower.
TEST(ForeignRecordTest, ExactKeyFirstThenFirstCaseBlindField) {
  const auto decoded = core::DecodeJSON<Reply>(R"({"Name":"exact","NAME":"folded"})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->upper, "exact");
  EXPECT_EQ(decoded->lower, "folded");
}

TEST(ForeignRecordTest, MapsAnyValuesAndOptionalScalars) {
  const auto decoded =
      core::DecodeJSON<Reply>(R"({"counts":{"b":2,"a":1},"extra":{"k":[1,"x"],"k":null},"force":false})");
  ASSERT_TRUE(decoded.has_value());
  // The repeated key keeps its last value, so null replaces the array. Within free-form JSON null
  // is data and is stored, not skipped.
  EXPECT_EQ(decoded->extra, nlohmann::ordered_json::parse(R"({"k":null})"));
  ASSERT_TRUE(decoded->force.has_value());
  // counts comes out sorted because std::map orders its keys. force is false yet still written,
  // since an optional counts as empty only when it is unset.
  EXPECT_EQ(core::EncodeJSON(*decoded),
            R"({"name":"","Name":"","counts":{"a":1,"b":2},"extra":{"k":null},"force":false})");
  // An empty map is written as {} and not null, while the unset extra and force disappear.
  EXPECT_EQ(core::EncodeJSON(Reply{}), R"({"name":"","Name":"","counts":{}})");
  // One bad map value fails the whole decode: 1.5 does not fit an integer.
  EXPECT_FALSE(core::DecodeJSON<Reply>(R"({"counts":{"a":1.5}})").has_value());
}

inline constexpr std::array<std::string_view, 2> kLights{"on", "off"};

struct Lamp {
  std::string light = "off";
};

constexpr auto JSONFields(core::JSONTag<Lamp>) { return std::tuple{core::OneOf("light", &Lamp::light, kLights)}; }

TEST(ForeignRecordTest, OneOfFieldsReadOnlyTheirTexts) {
  const auto lit = core::DecodeJSON<Lamp>(R"({"light":"on"})");
  ASSERT_TRUE(lit.has_value());
  EXPECT_EQ(lit->light, "on");
  const auto unknown = core::DecodeJSON<Lamp>(R"({"light":"dim"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), R"(field light "dim" is not one of on, off)");
  EXPECT_EQ(unknown.error().kind(), core::ErrorKind::kInvalidArgument);
  EXPECT_FALSE(core::DecodeJSON<Lamp>(R"({"light":"ON"})").has_value()) << "texts match exactly";
  EXPECT_EQ(core::EncodeJSON(Lamp{}), R"({"light":"off"})");
}

}  // namespace
}  // namespace tovik::other
