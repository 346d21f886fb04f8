#include "config/settings_document.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/support/config_test_support.h"
#include "support/temp_dir.h"

namespace tovik::config {
namespace {

using nlohmann::ordered_json;

// Compared byte for byte with the encoder's output: keys sorted at each level, two-space indent,
// no newline at the end, and no TLS keys.
constexpr const char* kDefaultDocument = R"({
  "api_key": "0123abcd",
  "libvirt": {
    "image_pool_path": "/var/lib/tovik/images",
    "iso_pool": "isos",
    "template_pool": "templates",
    "uri": "qemu:///system"
  },
  "logging": {
    "format": "json",
    "level": "INFO"
  },
  "security": {
    "passphrase_hash": "",
    "rate_limit_burst": 20,
    "rate_limit_requests": 100
  },
  "server": {
    "host": "0.0.0.0",
    "port": 5550,
    "read_timeout": 30,
    "write_timeout": 30
  }
})";

TEST(SettingsDocumentTest, DefaultDocumentLayout) {
  EXPECT_EQ(EncodeSettingsDocument(DefaultDocument("0123abcd", "")), kDefaultDocument);
}

TEST(SettingsDocumentTest, DefaultDocumentCarriesTheHash) {
  const auto document = DefaultDocument("key", "$2b$12$abc");
  EXPECT_EQ(PassphraseHashOf(document), "$2b$12$abc");
  EXPECT_EQ(APIKeyOf(document), "key");
}

TEST(SettingsDocumentTest, RewriteSortsEveryObjectAndKeepsOtherValues) {
  auto document = ParseSettingsDocument(R"({"z": {"b": [ {"y": 1, "x": "<"} ], "a": null}, "api_key": 7, "m": 1.5})");
  ASSERT_TRUE(document) << document.error().message();
  (*document)["api_key"] = "new";
  EXPECT_EQ(EncodeSettingsDocument(*document), R"({
  "api_key": "new",
  "m": 1.5,
  "z": {
    "a": null,
    "b": [
      {
        "x": "\u003c",
        "y": 1
      }
    ]
  }
})");
}

// A missing key, a value that is not a string and a key in other letter case all read as empty,
// the same as a key that is really empty.
TEST(SettingsDocumentTest, APIKeyReader) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"api_key": "abc"})", "abc"}, {R"({"api_key": ""})", ""},
      {R"({"api_key": 12})", ""},       {R"({"api_key": {"nested": "abc"}})", ""},
      {R"({"api_key": ["abc"]})", ""},  {R"({"api_key": null})", ""},
      {R"({"API_KEY": "abc"})", ""},    {R"({})", ""},
  };
  for (const auto& test_case : cases) {
    auto document = ParseSettingsDocument(test_case.text);
    ASSERT_TRUE(document) << test_case.text;
    EXPECT_EQ(APIKeyOf(*document), test_case.key) << test_case.text;
  }
  // Parsing refuses documents that are not objects, so these two are built directly to show that
  // the reader copes with them too.
  EXPECT_EQ(APIKeyOf(ordered_json::array({"api_key"})), "");
  EXPECT_EQ(APIKeyOf(ordered_json("api_key")), "");
}

// The hash counts only as a string inside the security object. If security is itself a string, an
// array or null, the reader returns empty instead of failing.
TEST(SettingsDocumentTest, PassphraseHashReader) {
  const struct {
    const char* text;
    const char* hash;
  } cases[] = {
      {R"({"security": {"passphrase_hash": "$2b$12$x"}})", "$2b$12$x"},
      {R"({"security": {"passphrase_hash": ""}})", ""},
      {R"({"security": {"passphrase_hash": 5}})", ""},
      {R"({"security": {"Passphrase_Hash": "x"}})", ""},
      {R"({"security": "passphrase_hash"})", ""},
      {R"({"security": ["passphrase_hash"]})", ""},
      {R"({"security": null})", ""},
      {R"({"passphrase_hash": "top level"})", ""},
  };
  for (const auto& test_case : cases) {
    auto document = ParseSettingsDocument(test_case.text);
    ASSERT_TRUE(document) << test_case.text;
    EXPECT_EQ(PassphraseHashOf(*document), test_case.hash) << test_case.text;
  }
}

TEST(SettingsDocumentTest, AnObjectFirstIsADocumentAsTheLoaderReadsIt) {
  const char* refused[] = {"", "not json", "[]", "\"text\"", "42", R"({"a": )", R"(["a"] {"a": 1})"};
  for (const auto* text : refused) {
    EXPECT_FALSE(ParseSettingsDocument(text)) << text;
  }
  // What follows the first value is ignored, by the loader and the writer alike.
  const char* accepted[] = {"  {\"a\": 1}\n\n", R"({"a": 1} trailing)", R"({"a": 1}{"b": 2})"};
  for (const auto* text : accepted) {
    auto document = ParseSettingsDocument(text);
    ASSERT_TRUE(document) << text;
    EXPECT_EQ(document->dump(), R"({"a":1})") << text;
  }
}

TEST(SettingsDocumentTest, ReadsTheFile) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Join("config.json"), R"({"api_key": "from file"})");
  auto document = ReadSettingsDocument(dir.Join("config.json"));
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(APIKeyOf(*document), "from file");
  // A missing file is an error here; no defaults are filled in by the reader.
  EXPECT_FALSE(ReadSettingsDocument(dir.Join("missing.json")));
}

}  // namespace
}  // namespace tovik::config
