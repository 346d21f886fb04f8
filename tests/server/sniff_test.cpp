/*
 * Checks the type detector row by row: each case hands a short byte string to DetectContentType
 * and compares the full result, charset parameter included. One parameterized test body serves the
 * whole table, so a new detection rule needs only a new row.
 */
#include "server/http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::server::http {
namespace {

struct SniffCase {
  // Becomes the last part of the test's name through the lambda below, so it must be unique in the
  // table and made of letters, digits or underscores.
  std::string name;
  std::string data;
  std::string type;
};

class SniffTest : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, DetectsType) { EXPECT_EQ(DetectContentType(GetParam().data), GetParam().type); }

const std::string kText = "text/plain; charset=utf-8";
const std::string kHTML = "text/html; charset=utf-8";

// Data given with an explicit length keeps its NUL bytes, which a plain literal would end at: the
// PNG row is 8 signature bytes, 4 length bytes and IHDR, 16 in all. A NUL at index 3 ("abc\0def")
// makes the data binary, while one at index 512, after 512 letters, leaves it text because only
// the first 512 bytes count. "<htmlx>" stays text since the tag name must be followed by a
// terminator.
INSTANTIATE_TEST_SUITE_P(
    Table, SniffTest,
    testing::Values(SniffCase{"Empty", "", kText}, SniffCase{"JSONObject", "{\"a\":1}\n", kText},
                    SniffCase{"JSONList", "[{\"id\":\"x\"}]\n", kText}, SniffCase{"Null", "null\n", kText},
                    SniffCase{"Doctype", "<!DOCTYPE html><html><body>x</body></html>", kHTML},
                    SniffCase{"DoctypeLowerCase", "<!doctype html>\n<p>", kHTML},
                    SniffCase{"LeadingWhitespace", "\n\t  <html lang=\"en\">", kHTML},
                    SniffCase{"HTMLTagNeedsTerminator", "<htmlx>", kText}, SniffCase{"Comment", "<!-- x -->", kHTML},
                    SniffCase{"Paragraph", "<p>hi</p>", kHTML}, SniffCase{"BoldTag", "<b>", kHTML},
                    SniffCase{"XML", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
                    SniffCase{"SVGWithoutXMLDeclaration", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", kText},
                    SniffCase{"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
                    SniffCase{"JPEG", "\xFF\xD8\xFF\xE0", "image/jpeg"}, SniffCase{"GIF", "GIF89a...", "image/gif"},
                    SniffCase{"Icon", std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
                    SniffCase{"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
                    SniffCase{"WOFF2", "wOF2\0\1", "font/woff2"}, SniffCase{"PDF", "%PDF-1.7", "application/pdf"},
                    SniffCase{"Gzip", std::string("\x1f\x8b\x08\0", 4), "application/x-gzip"},
                    SniffCase{"Zip", "PK\x03\x04rest", "application/zip"},
                    SniffCase{"Wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
                    SniffCase{"UTF8BOM", "\xEF\xBB\xBFhello", kText},
                    SniffCase{"UTF16LE", "\xFF\xFEh\0", "text/plain; charset=utf-16le"},
                    SniffCase{"NonUTF8TextBytes", "caf\xE9 au lait", kText},
                    SniffCase{"Binary", std::string("\x01\x02\x03", 3), "application/octet-stream"},
                    SniffCase{"NULInText", std::string("abc\0def", 7), "application/octet-stream"},
                    SniffCase{"BinaryPast512BytesIgnored", std::string(512, 'a') + std::string("\0", 1), kText}),
    [](const testing::TestParamInfo<SniffCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovik::server::http
