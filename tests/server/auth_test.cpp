#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/secure_random.h"
#include "server/auth.h"
#include "server/passphrase.h"
#include "support/log_lines.h"

namespace tovik::server {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One cost-4 hash shared by the cases (cost 12 takes ~240 ms).
const std::string& bcryptOfSecret() {
  // A static local is computed on the first call and then reused, so the table rows share one
  // hash.
  static const std::string hash = *HashPassphrase("s3cret phrase", 4);
  return hash;
}

TEST(HashPassphrase, WritesAStandardBcryptHashOfTheAskedCost) {
  auto hash = HashPassphrase("abc", 4);
  ASSERT_TRUE(hash) << hash.error().message();
  // The prefix names the bcrypt variant and the two-digit cost. With 7 characters of prefix, 22 of
  // salt and 31 of hash, the total is 60.
  EXPECT_EQ(hash->substr(0, 7), "$2b$04$");
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(ValidatePassphrase("abc", *hash));
  // Equal passphrases give different hashes, so they cannot be compared as text; validation has to
  // hash again with the stored salt.
  EXPECT_NE(*HashPassphrase("abc", 4), *hash) << "a fresh salt each time";
}

TEST(HashPassphrase, DefaultCostIsTwelve) {
  // The one hash made at the default cost: 2^12 rounds against 2^4, or 256 times the work of the
  // other cases.
  auto hash = HashPassphrase("twelve");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->substr(0, 7), "$2b$12$");
}

TEST(HashPassphrase, RefusesMoreThan72BytesInsteadOfTruncating) {
  // bcrypt reads at most 72 bytes, so anything longer would share its hash with its own first 72.
  // The limit itself is still accepted.
  EXPECT_TRUE(HashPassphrase(std::string(72, 'a'), 4));
  auto refused = HashPassphrase(std::string(73, 'a'), 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "bcrypt: password length exceeds 72 bytes");
  // The explicit length keeps the NUL in the string. bcrypt takes C strings and would stop after
  // "ab", so the passphrase is refused.
  EXPECT_FALSE(HashPassphrase(std::string("ab\0cd", 5), 4));
}

struct PassphraseCase {
  std::string name;
  std::string passphrase;
  std::string stored_hash;
  bool accepted;
};

TEST(ValidatePassphrase, Cases) {
  const std::string digest = SHA256Hex("open sesame");
  std::string upper = digest;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The NUL row has 13 characters, the NUL and 4 more, 18 in all; cut at the NUL it would match.
  // An empty passphrase is refused even against its own correct digest, and an upper-case digest
  // fails because the comparison is exact.
  const std::vector<PassphraseCase> cases = {
      {"bcrypt match", "s3cret phrase", bcryptOfSecret(), true},
      {"bcrypt wrong", "s3cret phrasE", bcryptOfSecret(), false},
      {"bcrypt prefix", "s3cret", bcryptOfSecret(), false},
      {"empty passphrase", "", bcryptOfSecret(), false},
      {"empty hash", "anything", "", false},
      {"not a hash", "anything", "plain text", false},
      {"NUL cut", std::string("s3cret phrase\0tail", 18), bcryptOfSecret(), false},
      {"sha256 lower", "open sesame", digest, true},
      {"sha256 wrong", "open sesamE", digest, false},
      {"sha256 upper never matches", "open sesame", upper, false},
      {"sha256 empty passphrase", "", SHA256Hex(""), false},
      {"non-UTF-8 bytes", "\xff\xfe\x80", SHA256Hex("\xff\xfe\x80"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidatePassphrase(c.passphrase, c.stored_hash), c.accepted) << c.name;
}

TEST(ValidatePassphrase, RefusesAPassphraseLongerThanBcryptReads) {
  std::string base(72, 'x');
  auto hash = HashPassphrase(base, 4);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(ValidatePassphrase(base, *hash));
  // 77 bytes whose first 72 are the real passphrase, so the length has to be checked before bcrypt
  // sees it.
  EXPECT_FALSE(ValidatePassphrase(base + "extra", *hash)) << "bcrypt alone would accept it";
}

TEST(SecretsEqual, Cases) {
  EXPECT_TRUE(core::SecretsEqual("abc", "abc"));
  EXPECT_FALSE(core::SecretsEqual("abc", "abd"));
  EXPECT_FALSE(core::SecretsEqual("abc", "abc "));
  EXPECT_FALSE(core::SecretsEqual("", "a"));
  // Two empty strings count as equal, so a caller for whom empty means "not set" has to test for
  // that itself.
  EXPECT_TRUE(core::SecretsEqual("", ""));
}

TEST(RandomHex, SixtyFourLowerCaseHexCharactersThatDiffer) {
  auto a = core::RandomHex(32);
  auto b = core::RandomHex(32);
  ASSERT_TRUE(a && b);
  // 32 bytes at two digits each.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  // Small bytes keep their leading zero, and bytes above 0x7f must not be treated as negative
  // numbers. The explicit length is needed because the text starts with a NUL.
  EXPECT_EQ(core::HexText(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

struct BearerCase {
  std::string name;
  std::string header;  // "" for no header
  bool admitted;
};

TEST(Authenticator, BearerHeaderRules) {
  Authenticator auth(kKey, "", std::make_shared<SessionStore>());
  const std::string key = kKey;
  // After the exact prefix "Bearer " the whole rest is compared with the key. The wrong key is
  // shifted by one character and padded, so it has the right length and fails on content; the
  // prefix row is one character short.
  const std::vector<BearerCase> cases = {
      {"exact", "Bearer " + key, true},
      {"scheme lower case", "bearer " + key, false},
      {"scheme upper case", "BEARER " + key, false},
      {"trailing space", "Bearer " + key + " ", false},
      {"two spaces", "Bearer  " + key, false},
      {"empty key", "Bearer ", false},
      {"no key", "Bearer", false},
      {"wrong key", "Bearer " + key.substr(1) + "0", false},
      {"key prefix", "Bearer " + key.substr(0, 63), false},
      {"other scheme", "Basic " + key, false},
      {"no header", "", false},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    // An empty string stands for a request without the header, not for a header with an empty
    // value.
    if (!c.header.empty()) headers.Add("Authorization", c.header);
    auto request = http::Request::Make("GET", "/api/vms", headers);
    ASSERT_TRUE(request);
    EXPECT_EQ(auth.HasBearerKey(*request), c.admitted) << c.name;
  }
}

// A login whose session cannot be made is the server's failure: 500 with the
// text of the login route, and one ERROR line naming the route and the cause.
TEST(Authenticator, ALoginWithoutASessionAnswers500AndLogsOneErrorLine) {
  auto sessions = std::make_shared<SessionStore>(
      SessionClock{}, [] { return core::Result<std::string>(core::Error("no random bytes")); });
  Authenticator auth(kKey, SHA256Hex("open sesame"), sessions);
  http::Handler guarded = auth.WebAuthMiddleware()([](http::Request&, http::Reply&) {});
  http::Headers headers;
  headers.Add("Content-Type", "application/x-www-form-urlencoded");
  auto request = http::Request::Make("POST", "/login", headers, "passphrase=open+sesame");
  ASSERT_TRUE(request);
  request->set_remote_address("127.0.0.1");
  http::Reply reply;
  ::testing::internal::CaptureStdout();
  guarded(*request, reply);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply.status(), 500);
  EXPECT_EQ(reply.body(), "Failed to create session\n");
  EXPECT_FALSE(reply.headers().Has("Set-Cookie"));
  EXPECT_EQ(testsupport::CountLogLines(printed, "ERROR"), 1u) << printed;
  EXPECT_NE(printed.find("\"route\":\"POST /login\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"error\":\"no random bytes\""), std::string::npos) << printed;
}

TEST(Authenticator, AnEmptyKeyMatchesNothing) {
  Authenticator auth("", "", std::make_shared<SessionStore>());
  http::Headers headers;
  headers.Add("Authorization", "Bearer ");
  auto request = http::Request::Make("GET", "/api/vms", headers);
  ASSERT_TRUE(request);
  // The header leaves an empty key, equal to the configured one, and SecretsEqual accepts two
  // empty strings. The Authenticator must therefore refuse an empty key on its own, or a server
  // without a key would admit this request.
  EXPECT_FALSE(auth.HasBearerKey(*request));
}

TEST(RateLimitKey, IPv6AddressesShareTheBudgetOfTheirSlash64) {
  struct Case {
    std::string address;
    std::string key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1:2:3:4", "fe80::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(RateLimitKey(c.address), c.key) << c.address;
  EXPECT_EQ(RateLimitKey(ClientAddress("2001:db8:1:2::9:4000")), "2001:db8:1:2::/64") << "address with port";
}

TEST(ShowLoginForm, ThePageWithAndWithoutTheErrorLine) {
  http::Reply plain;
  ShowLoginForm(plain, false);
  EXPECT_EQ(plain.status(), 200);
  EXPECT_EQ(plain.headers().Get("Content-Type"), "text/html");
  const std::string& page = plain.body();
  for (const char* part : {"<title>Tovik - Login</title>", "🔐 Tovik Web UI", "method=\"POST\"", "action=\"/login\"",
                           "type=\"password\"", "name=\"passphrase\"", "placeholder=\"Enter passphrase\"", "required",
                           ">Login</button>", "max-width: 400px", "button:hover"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.find("Invalid passphrase"), std::string::npos);
  // The form has to carry its styles itself: a visitor without a session who asks for a script or
  // style file gets the login page instead.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);

  http::Reply with_error;
  ShowLoginForm(with_error, true);
  // The angle brackets tie the match to the text of an element, so the words in an attribute or a
  // comment would not count.
  EXPECT_NE(with_error.body().find(">Invalid passphrase<"), std::string::npos);
}

TEST(SessionCookieHeader, CarriesTheAttributes) {
  // 86400 seconds is 24 hours.
  EXPECT_EQ(SessionCookieHeader("abc"), "tovik_session=abc; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace tovik::server
