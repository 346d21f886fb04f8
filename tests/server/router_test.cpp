/*
 * Checks how the router chooses a handler, fills path parameters, runs middlewares and answers
 * requests that no route takes. Handlers built by named echo their name and parameters, so
 * comparing a body shows both which route won and what it captured. The fixture's route table puts
 * two guards on its /api group, while the later tests build small routers of their own and call
 * SplitPath directly.
 */
#include "server/http/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik::server::http {
namespace {

// A handler that answers with its name and the parameters it saw.
Handler named(std::string name, std::vector<std::string> params = {}) {
  // Both captures are copies, because the router calls the handler after named has returned and
  // its arguments are gone.
  return [name, params](Request& request, Reply& reply) {
    std::string text = name;
    for (const std::string& param : params) text += " " + param + "=" + request.PathParam(param);
    reply.Write(text);
  };
}

Reply serve(const Router& router, const std::string& method, const std::string& target) {
  auto request = Request::Make(method, target);
  EXPECT_TRUE(request) << target;
  Reply reply;
  router.Serve(*request, reply);
  return reply;
}

// Refuses every request without "ok" in the query, and marks the ones it passes.
Middleware guard(std::string mark) {
  // The outer lambda receives the handler it wraps and returns the one that runs in its place,
  // holding copies of mark and next.
  return [mark](Handler next) -> Handler {
    return [mark, next](Request& request, Reply& reply) {
      if (!request.query().Has("ok")) {
        // Returning without calling next ends the chain: no inner guard and no route handler runs.
        WriteError(reply, "refused by " + mark, 401);
        return;
      }
      // The mark is added before next runs, so the X-Passed values stand in the order the guards
      // ran.
      reply.AddHeader("X-Passed", mark);
      next(request, reply);
    };
  };
}

class RouterTest : public testing::Test {
 protected:
  void SetUp() override {
    // These two routes sit on the router itself, so the guards of the /api group below do not run
    // for them although their paths start with /api.
    router_.Handle("GET", "/api/health", named("health"));
    router_.Handle("GET", "/api/vms/{uuid}/serial-console/ws", named("ws", {"uuid"}));
    Router& api = router_.Group("/api", {guard("outer"), guard("inner")});
    api.Handle("GET", "/vms", named("list"));
    api.Handle("POST", "/vms", named("create"));
    api.Handle("GET", "/vms/{uuid}", named("details", {"uuid"}));
    api.Handle("DELETE", "/vms/{uuid}", named("delete", {"uuid"}));
    api.Handle("POST", "/vms/from-template", named("from-template"));
    api.Handle("GET", "/vms/{uuid}/snapshots/{snapshotName}", named("snapshot", {"uuid", "snapshotName"}));
    api.Handle("PUT", "/storage-pools/{poolName}/volumes/{volumeName}", named("volume", {"poolName", "volumeName"}));
    // The catch-all stores what follows the first slash under "*", which is empty for "/".
    router_.Group("/", {}).Handle("GET", "/*", named("static", {"*"}));
  }

  Router router_;
};

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

TEST_F(RouterTest, Dispatch) {
  const RouteCase cases[] = {
      {"GET", "/api/health", 200, "health"},
      {"GET", "/api/vms/u1/serial-console/ws", 200, "ws uuid=u1"},
      {"GET", "/api/vms?ok", 200, "list"},
      {"POST", "/api/vms?ok", 200, "create"},
      {"GET", "/api/vms/abc-1?ok", 200, "details uuid=abc-1"},
      {"DELETE", "/api/vms/abc-1?ok", 200, "delete uuid=abc-1"},
      {"POST", "/api/vms/from-template?ok", 200, "from-template"},
      {"GET", "/api/vms/v/snapshots/s1?ok", 200, "snapshot uuid=v snapshotName=s1"},
      {"PUT", "/api/storage-pools/my%20pool/volumes/a%2Fb?ok", 200, "volume poolName=my pool volumeName=a/b"},
      {"GET", "/", 200, "static *="},
      {"GET", "/vms/create.html", 200, "static *=vms/create.html"},
      {"GET", "/apis", 200, "static *=apis"},
      {"GET", "//double", 200, "static *=/double"},
      {"GET", "/api/vms/a%2Fb/snapshots/s?ok", 200, "snapshot uuid=a/b snapshotName=s"},
      {"GET", "/api/nothing", 401, "refused by outer\n"},
      {"GET", "/api/nothing?ok", 404, "404 page not found\n"},
      {"GET", "/api?ok", 404, "404 page not found\n"},
      {"GET", "/api/?ok", 404, "404 page not found\n"},
      {"GET", "/api/vms/?ok", 404, "404 page not found\n"},
      {"GET", "/api/vms/a/b?ok", 404, "404 page not found\n"},
      {"GET", "/API/vms?ok", 200, "static *=API/vms"},
      {"PATCH", "/api/vms/x?ok", 405, ""},
      {"POST", "/", 405, ""},
  };
  for (const RouteCase& c : cases) {
    Reply reply = serve(router_, c.method, c.target);
    EXPECT_EQ(reply.status(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body(), c.body) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, MethodNotAllowedListsEveryMethodOfThePath) {
  // The ok is needed to get past the guards, which would otherwise answer 401 before the method is
  // looked at.
  Reply reply = serve(router_, "DELETE", "/api/vms?ok");
  EXPECT_EQ(reply.status(), 405);
  EXPECT_EQ(reply.headers().Values("Allow"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(reply.body(), "");
}

TEST_F(RouterTest, HeadOnGetRouteIsNotAllowed) {
  Reply reply = serve(router_, "HEAD", "/api/health");
  EXPECT_EQ(reply.status(), 405);
  EXPECT_EQ(reply.headers().Values("Allow"), (std::vector<std::string>{"GET"}));
}

TEST_F(RouterTest, NotFoundIsAPlainError) {
  Reply reply = serve(router_, "GET", "/api/none?ok");
  EXPECT_EQ(reply.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.headers().Get("X-Content-Type-Options"), "nosniff");
}

TEST_F(RouterTest, MiddlewaresRunInOrderOnlyForTheirGroup) {
  Reply api = serve(router_, "GET", "/api/vms?ok");
  EXPECT_EQ(api.headers().Values("X-Passed"), (std::vector<std::string>{"outer", "inner"}));
  Reply root = serve(router_, "GET", "/api/health");
  EXPECT_FALSE(root.headers().Has("X-Passed"));
}

TEST(RouterSpecificityTest, LiteralBeatsParameterWhateverTheOrder) {
  // The less specific pattern of each pair is registered first, so a router taking the first match
  // would answer "param uuid=special" for /vms/special.
  Router router;
  router.Handle("GET", "/vms/{uuid}", named("param", {"uuid"}));
  router.Handle("GET", "/vms/special", named("literal"));
  router.Handle("GET", "/files/*", named("rest", {"*"}));
  router.Handle("GET", "/files/{name}", named("one", {"name"}));
  EXPECT_EQ(serve(router, "GET", "/vms/special").body(), "literal");
  EXPECT_EQ(serve(router, "GET", "/vms/other").body(), "param uuid=other");
  EXPECT_EQ(serve(router, "GET", "/files/a").body(), "one name=a");
  EXPECT_EQ(serve(router, "GET", "/files/a/b").body(), "rest *=a/b");
}

TEST(RouterSpecificityTest, NestedGroupsAndLongestPrefix) {
  Router router;
  // The middlewares append here through a reference, so this vector must stay alive while requests
  // are served.
  std::vector<std::string> seen;
  auto record = [&seen](std::string mark) -> Middleware {
    return [&seen, mark](Handler next) -> Handler {
      return [&seen, mark, next](Request& request, Reply& reply) {
        seen.push_back(mark);
        next(request, reply);
      };
    };
  };
  router.Group("/", {record("web")}).Handle("GET", "/*", named("web"));
  Router& api = router.Group("/api", {record("api")});
  api.Group("/v2", {record("v2")}).Handle("GET", "/x", named("v2x"));
  EXPECT_EQ(serve(router, "GET", "/api/v2/x").body(), "v2x");
  EXPECT_EQ(seen, (std::vector<std::string>{"api", "v2"}));
  seen.clear();
  // The longest matching prefix, /api/v2, also owns the failure: its chain runs from the outer
  // group inwards, and the catch-all of the "/" group is not tried, so "web" is missing from seen.
  EXPECT_EQ(serve(router, "GET", "/api/v2/y").status(), 404);
  EXPECT_EQ(seen, (std::vector<std::string>{"api", "v2"}));
}

TEST(SplitPathTest, Table) {
  // The root yields one empty segment, not an empty list, and a trailing slash adds an empty last
  // one, which keeps /a/ distinct from /a. Decoding comes after splitting, as a%2Fb shows.
  EXPECT_EQ(SplitPath("/"), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitPath("/a/b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitPath("/a/"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(SplitPath("/a%2Fb/c"), (std::vector<std::string>{"a/b", "c"}));
  EXPECT_EQ(SplitPath("*"), (std::vector<std::string>{"*"}));
}

}  // namespace
}  // namespace tovik::server::http
