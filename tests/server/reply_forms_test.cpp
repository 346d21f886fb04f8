#include "server/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "server/outcome.h"

namespace tovik::server {
namespace {

TEST(ReplyFormsTest, JSONReply) {
  http::Reply reply;
  JSONReply(nlohmann::ordered_json{{"b", 1}, {"a", "<&>"}}, 201).WriteTo(reply);
  EXPECT_EQ(reply.status(), 201);
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(reply.body(), "{\"b\":1,\"a\":\"\\u003c\\u0026\\u003e\"}\n");
}

TEST(ReplyFormsTest, UntypedJSONReplyLeavesTheTypeToSniffing) {
  http::Reply reply;
  reply.SetHeader("Content-Type", "application/json");
  UntypedJSONTextReply(ReplyJSONText(nullptr)).WriteTo(reply);
  EXPECT_EQ(reply.status(), 200);
  EXPECT_FALSE(reply.headers().Has("Content-Type"));
  EXPECT_EQ(reply.body(), "null\n");
}

TEST(ReplyFormsTest, EmptyReply) {
  http::Reply reply;
  reply.Write("leftover");
  EmptyReply(204).WriteTo(reply);
  EXPECT_EQ(reply.status(), 204);
  EXPECT_EQ(reply.body(), "");
  EXPECT_FALSE(reply.headers().Has("Content-Type"));
}

TEST(ReplyFormsTest, SendErrorEscapesTheMessage) {
  http::Reply reply;
  SendError(reply, "bad \"name\" <x>", Refusal::kInvalid);
  EXPECT_EQ(reply.status(), 400);
  EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(reply.body(), "{\"error\":\"bad \\\"name\\\" \\u003cx\\u003e\"}\n");
}

TEST(ReplyFormsTest, InternalErrorPrintsAndHidesTheCause) {
  http::Reply reply;
  // Capturing has to start before the call, since the cause is printed during it. The client gets
  // a fixed text without the cause.
  testing::internal::CaptureStdout();
  SendInternalError(reply, core::Error("lookup domain: boom"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal error: lookup domain: boom\n");
  EXPECT_EQ(reply.status(), 500);
  EXPECT_EQ(reply.body(), "{\"error\":\"Internal server error\"}\n");
}

TEST(ReplyFormsTest, PlainErrorReply) {
  http::Reply reply;
  SendPlainError(reply, "Invalid form data", Refusal::kInvalid);
  EXPECT_EQ(reply.status(), 400);
  EXPECT_EQ(reply.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.headers().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.body(), "Invalid form data\n");
}

TEST(ReplyFormsTest, ErrorShapedTextIsAlwaysValidJSON) {
  const std::string messages[] = {"VM not found",
                                  "quote \" inside",
                                  "back\\slash",
                                  "new\nline",
                                  "virError(Code=42, Domain=10, Message='Domain not found: no domain with "
                                  "matching uuid')",
                                  "bad utf-8 \xFF\xFE"};
  for (const std::string& message : messages) {
    std::string text = ErrorShapedText(message);
    EXPECT_TRUE(text.starts_with("{\"error\": \"")) << text;
    // With the last argument false, parse returns a discarded value instead of throwing, so a bad
    // text fails the ASSERT with its message shown.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    // The bytes FF FE are not valid UTF-8 and cannot come back unchanged from valid JSON. For that
    // message only the parse is checked.
    if (message.find('\xFF') == std::string::npos) {
      EXPECT_EQ(parsed["error"], message);
    }
  }
  // There is a space after the colon here, which SendError does not write.
  EXPECT_EQ(ErrorShapedText("VM not found"), "{\"error\": \"VM not found\"}");
}

TEST(ReplyFormsTest, ShapedErrorIsAPlainErrorReply) {
  http::Reply reply;
  SendShapedError(reply, "Invalid JSON in request body", Refusal::kInvalid);
  EXPECT_EQ(reply.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body(), "{\"error\": \"Invalid JSON in request body\"}\n");
}

// An operation's error answers by its kind in the form the route chose; only
// an internal failure names its cause for the route's log line, and a lost
// hypervisor answers the same 503 in every form.
TEST(ReplyFormsTest, FailuresAnswerByKind) {
  const core::Error lost = core::Error("libvirt connect: gone", 38, 7).WithKind(core::ErrorKind::kUnavailable);
  const struct {
    core::Error error;
    int status;
    bool noted;
  } cases[] = {
      {core::Error("no such VM", core::ErrorKind::kNotFound), 404, false},
      {core::Error("bad action", core::ErrorKind::kInvalidArgument), 400, false},
      {core::Error("name taken", core::ErrorKind::kConflict), 409, false},
      {core::Error("disk broke"), 500, true},
      {core::Error("libvirt connection not available", core::ErrorKind::kUnavailable), 500, true},
  };
  for (const auto& c : cases) {
    http::Reply json;
    SendError(json, c.error);
    EXPECT_EQ(json.status(), c.status) << c.error.message();
    EXPECT_EQ(json.body(), "{\"error\":\"" + c.error.message() + "\"}\n");
    EXPECT_EQ(JSONError(c.error).cause(), c.noted ? c.error.message() : "") << c.error.message();
    http::Reply shaped;
    SendShapedError(shaped, c.error, "Failed: " + c.error.message());
    EXPECT_EQ(shaped.status(), c.status);
    EXPECT_EQ(shaped.body(), "{\"error\": \"Failed: " + c.error.message() + "\"}\n");
    http::Reply plain;
    SendPlainError(plain, c.error);
    EXPECT_EQ(plain.status(), c.status);
    EXPECT_EQ(plain.body(), c.error.message() + "\n");
  }
  for (int form = 0; form < 3; ++form) {
    http::Reply reply;
    if (form == 0) SendError(reply, lost);
    if (form == 1) SendPlainError(reply, lost, "Failed to list");
    if (form == 2) SendShapedError(reply, lost);
    EXPECT_EQ(reply.status(), 503);
    EXPECT_EQ(reply.body(), "{\"error\":\"hypervisor unavailable\"}\n");
    EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json");
  }
}

// A handler's outcome, written by the route: its headers, and the cause of
// an internal failure only (the route's ERROR line).
TEST(ReplyFormsTest, OutcomesWriteTheirReplyAndNameOnlyAnInternalCause) {
  http::Reply answered;
  const Outcome secret = TextReply("key", "text/plain").WithHeader("Cache-Control", "no-store");
  secret.WriteTo(answered);
  EXPECT_EQ(answered.status(), 200);
  EXPECT_EQ(answered.headers().Get("Content-Type"), "text/plain");
  EXPECT_EQ(answered.headers().Get("Cache-Control"), "no-store");
  EXPECT_EQ(answered.body(), "key");
  EXPECT_FALSE(secret.failed());
  EXPECT_EQ(secret.cause(), "");

  http::Reply untouched;
  untouched.SetStatus(101);
  TakenOver().WriteTo(untouched);
  EXPECT_EQ(untouched.status(), 101);
  EXPECT_EQ(untouched.body(), "");

  const struct {
    Outcome outcome;
    int status;
    std::string cause;
  } failures[] = {
      {ShapedError("name taken", Refusal::kConflict), 409, ""},
      {ShapedError(core::Error("no such VM", core::ErrorKind::kNotFound), "VM not found"), 404, ""},
      {PlainError(core::Error("disk broke"), "Failed to list"), 500, "disk broke"},
      {ShapedError("Failed to create bridge: exit status 2", Refusal::kInternal), 500,
       "Failed to create bridge: exit status 2"},
      {JSONError(core::Error("libvirt connect: gone", 38, 7).WithKind(core::ErrorKind::kUnavailable)), 503, ""},
  };
  for (const auto& f : failures) {
    http::Reply reply;
    f.outcome.WriteTo(reply);
    EXPECT_TRUE(f.outcome.failed());
    EXPECT_EQ(reply.status(), f.status) << reply.body();
    EXPECT_EQ(f.outcome.cause(), f.cause) << reply.body();
  }
}

TEST(ReplyFormsTest, RedirectSeeOther) {
  http::Reply reply;
  // Two cookies under one name must both survive the redirect, so that a handler can set cookies
  // and then redirect.
  reply.AddHeader("Set-Cookie", "a=1");
  reply.AddHeader("Set-Cookie", "b=2");
  reply.Redirect("/");
  EXPECT_EQ(reply.status(), 303);
  EXPECT_EQ(reply.headers().Get("Location"), "/");
  EXPECT_EQ(reply.headers().Values("Set-Cookie").size(), 2u);
}

struct Sample {
  std::string Name;
  int Count = 0;
};
// Ties the JSON keys to the members of Sample for DecodeBody.
constexpr auto JSONFields(core::JSONTag<Sample>) {
  return std::tuple{core::Field("name", &Sample::Name), core::Field("count", &Sample::Count)};
}

// Decoding stops after the first JSON value, so the broken text behind it does no harm, and "NAME"
// fills the field declared as "name". Wrong member types, a top-level array, a cut-off object and
// an empty body are failures.
TEST(DecodeBodyTest, FirstValueOnlyAndFailures) {
  auto make = [](std::string body) { return http::Request::Make("POST", "/x", {}, std::move(body)).value(); };
  auto decoded = DecodeBody<Sample>(make("{\"NAME\":\"a\",\"count\":2} trailing {garbage"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Name, "a");
  EXPECT_EQ(decoded->Count, 2);
  for (std::string bad : {"", "not json", "{\"count\":\"x\"}", "[1]", "{\"name\":\"\xFF\"", "{"}) {
    EXPECT_FALSE(DecodeBody<Sample>(make(bad))) << bad;
  }
}

TEST(DecodeBodyTest, NoSizeLimit) {
  // 8 MiB in a single string: the decoded length shows that the body was neither refused nor cut.
  std::string big(8 * 1024 * 1024, 'x');
  auto request = http::Request::Make("POST", "/x", {}, "{\"name\":\"" + big + "\"}").value();
  auto decoded = DecodeBody<Sample>(request);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Name.size(), big.size());
}

}  // namespace
}  // namespace tovik::server
