#include "server/http/router.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/utf8.h"

namespace tovik::server::http {

namespace {

using Segments = std::vector<std::string>;

// Pattern segments are taken as written (no decoding).
Segments splitPattern(std::string_view pattern) {
  // Empty segments are kept: "/a/" gives "a" and "", so it differs from "/a"; "/" alone gives
  // none.
  Segments segments;
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  if (pattern.empty()) return segments;
  while (true) {
    std::size_t slash = pattern.find('/');
    segments.emplace_back(pattern.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return segments;
}

bool isParam(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

std::string joinRest(const Segments& path, std::size_t from) {
  std::string rest;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (i > from) rest.push_back('/');
    rest += path[i];
  }
  return rest;
}

// Matches and, when asked, stores the parameters into the request.
bool matchPattern(const Segments& pattern, const Segments& path, Request* request) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string& segment = pattern[i];
    if (segment == "*" && i + 1 == pattern.size()) {
      if (request) request->SetPathParam("*", joinRest(path, i));
      return true;
    }
    if (i >= path.size()) return false;
    if (isParam(segment)) {
      if (path[i].empty()) return false;  // a parameter is never empty
      if (request) request->SetPathParam(segment.substr(1, segment.size() - 2), path[i]);
    } else if (segment != path[i]) {
      return false;
    }
  }
  return pattern.size() == path.size();
}

// Literal segments win over "{name}", which wins over "*", at the first
// position where two patterns differ in kind.
int segmentRank(const std::string& segment) {
  if (segment == "*") return 0;
  return isParam(segment) ? 1 : 2;
}

// Expects two patterns that match the same path. "/vms/new" beats "/vms/{id}" at the second
// segment, 2 against 1; on a tie neither wins and serveRoute keeps the route registered first.
bool moreSpecific(const Segments& a, const Segments& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int rank_a = segmentRank(a[i]);
    int rank_b = segmentRank(b[i]);
    if (rank_a != rank_b) return rank_a > rank_b;
  }
  return false;
}

// Compares whole segments, so "/api" does not cover "/apix"; an empty prefix covers every path.
// "{name}" has no special meaning in a group's prefix.
bool hasPrefix(const Segments& path, const Segments& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != path[i]) return false;
  }
  return true;
}

Segments joined(const Segments& prefix, std::string_view pattern) {
  Segments segments = prefix;
  for (std::string& segment : splitPattern(pattern)) segments.push_back(std::move(segment));
  if (segments.empty()) segments.emplace_back();  // "/" itself
  return segments;
}

}  // namespace

std::vector<std::string> SplitPath(std::string_view escaped_path) {
  Segments segments;
  for (const std::string& raw : splitPattern(escaped_path)) {
    std::optional<std::string> decoded = PercentDecode(raw);
    segments.push_back(decoded ? std::move(*decoded) : raw);
  }
  // Mirrors joined(), so a request for "/" meets a route registered as "/" on a router without
  // prefix.
  if (segments.empty() && escaped_path.starts_with('/')) segments.emplace_back();
  return segments;
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  routes_.push_back(Route{std::string(method), joined(prefix_, pattern), std::move(handler)});
}

void Router::HandleStreaming(std::string_view method, std::string_view pattern, Handler handler) {
  routes_.push_back(Route{std::string(method), joined(prefix_, pattern), std::move(handler), true});
}

Router& Router::Group(std::string_view prefix, std::vector<Middleware> middlewares) {
  auto router = std::make_unique<Router>();
  router->prefix_ = prefix_;
  for (std::string& segment : splitPattern(prefix)) router->prefix_.push_back(std::move(segment));
  // The router stays on the heap, so this pointer and the returned reference hold when groups_
  // grows.
  const Router* inner = router.get();
  Handler entry = [inner](Request& request, Reply& reply) { inner->Serve(request, reply); };
  // Wrapped from last to first: for {A, B} the entry is A(B(Serve)).
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) entry = (*it)(std::move(entry));
  Segments group_prefix = router->prefix_;
  groups_.push_back(Mount{std::move(group_prefix), std::move(router), std::move(entry)});
  return *groups_.back().router;
}

void Router::Serve(Request& request, Reply& reply) const {
  Segments path = SplitPath(request.escaped_path());
  if (serveRoute(request, reply, path)) return;
  // Only the longest prefix is tried; a group without a matching route writes its own 404 and no
  // shorter one is asked.
  if (const Mount* group = findGroup(path)) {
    group->entry(request, reply);
    return;
  }
  WriteNotFound(reply);
}

bool Router::serveRoute(Request& request, Reply& reply, const Segments& path) const {
  const Route* chosen = nullptr;
  std::vector<std::string> allowed;
  for (const Route& route : routes_) {
    if (!matchPattern(route.segments, path, nullptr)) continue;
    if (route.method != request.method()) {
      if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) allowed.push_back(route.method);
    } else if (!chosen || moreSpecific(route.segments, chosen->segments)) {
      chosen = &route;
    }
  }
  if (chosen) {
    matchPattern(chosen->segments, path, &request);
    // A body that cannot be read is answered by the HTTP layer (413 or 400).
    if (!chosen->streaming && !request.ReadBody()) return true;
    // Every pre-read body is JSON or a URL-encoded form, both text: bytes that
    // are not UTF-8 would otherwise be read as U+FFFD and two names collide.
    if (!chosen->streaming && !core::IsValidUTF8(request.body())) {
      WriteError(reply, kBodyNotUTF8Text, 400);
      return true;
    }
    chosen->handler(request, reply);
    return true;
  }
  if (allowed.empty()) return false;
  for (std::string& method : allowed) reply.AddHeader("Allow", std::move(method));
  reply.SetStatus(405);
  return true;
}

const Router::Mount* Router::findGroup(const Segments& path) const {
  const Mount* best = nullptr;
  for (const Mount& group : groups_) {
    if (!hasPrefix(path, group.prefix)) continue;
    if (!best || group.prefix.size() > best->prefix.size()) best = &group;
  }
  return best;
}

}  // namespace tovik::server::http
