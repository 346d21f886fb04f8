#pragma once

// The router: routes of method and pattern, and groups mounted at a prefix
// with their own middleware lists.
//
// Patterns are "/"-separated segments: a literal, "{name}" (one non-empty
// segment, read by Request::PathParam("name")) or a trailing "*" (the rest
// of the path, possibly empty, under "*"). Routing splits the escaped path,
// so "%2F" stays inside a segment; segments are compared decoded.
//
// Dispatch of a router: a route of its own whose pattern matches the path
// (405 with one "Allow" line per method registered for that path and an
// empty body when none has the request's method; only registered methods
// match, so HEAD on a GET route is 405); else the group with the longest
// prefix matching the path, through that group's middleware (so a refusal
// comes before a 404); else "404 page not found" as a plain error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/reply.h"
#include "server/http/request.h"

namespace tovik::server::http {

using Handler = std::function<void(Request&, Reply&)>;
// Wraps the next handler: call next to pass the request on, or answer alone.
using Middleware = std::function<Handler(Handler next)>;
// A check of one path parameter's value: true to pass the request on, else
// false with the refusal written to the reply.
using ParamCheck = std::function<bool(std::string_view value, Reply& reply)>;

class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers a route; the pattern is relative to the router's prefix. The
  // HTTP layer reads the request body (8 MiB at most) before the handler runs.
  void Handle(std::string_view method, std::string_view pattern, Handler handler);
  // A route for large uploads: no size limit and no pre-read body; the
  // handler reads it with Request::ReadBodySome.
  void HandleStreaming(std::string_view method, std::string_view pattern, Handler handler);

  // A group mounted at prefix (relative to this router's, "/" for all
  // paths): requests under it reach its routes through the middlewares, the
  // first one outermost. The group lives as long as this router.
  Router& Group(std::string_view prefix, std::vector<Middleware> middlewares = {});

  // Every matched route of this router and its groups (made before or after)
  // with a "{name}" parameter runs `check` on its value before the body is
  // read and the handler runs.
  void CheckParam(const std::string& name, ParamCheck check);

  void Serve(Request& request, Reply& reply) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    bool streaming = false;
    std::string pattern;  // the segments joined, for Request::route_pattern
  };
  struct Mount {
    std::vector<std::string> prefix;
    std::unique_ptr<Router> router;
    Handler entry;
    std::string pattern;  // "<prefix>/*": the group's requests no route of it takes
  };

  using ParamChecks = std::vector<std::pair<std::string, ParamCheck>>;

  bool serveRoute(Request& request, Reply& reply, const std::vector<std::string>& path) const;
  bool paramsPass(const Route& route, Request& request, Reply& reply) const;
  const Mount* findGroup(const std::vector<std::string>& path) const;

  std::vector<std::string> prefix_;
  std::vector<Route> routes_;
  std::vector<Mount> groups_;
  std::shared_ptr<ParamChecks> checks_ = std::make_shared<ParamChecks>();  // shared with the groups
};

// The path's segments, split at each "/" of the escaped path and then decoded
// ("/a/b%2Fc" gives "a", "b/c"; "/" gives one empty segment).
std::vector<std::string> SplitPath(std::string_view escaped_path);

}  // namespace tovik::server::http
