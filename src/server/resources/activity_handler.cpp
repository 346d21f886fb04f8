#include <charconv>

#include "core/records_json.h"
#include "server/handlers.h"
#include "server/reply.h"
#include "server/server.h"

namespace tovik::server {

namespace {

constexpr std::size_t kMaxPage = 1000;

bool asksForAPage(const http::Request& request) {
  const http::Values& query = request.query();
  return query.Has("limit") || query.Has("before") || query.Has("actor");
}

}  // namespace

// The activity log, oldest first; it cannot fail. With ?limit=N (at most
// 1000, 50 by default), ?before=ID or ?actor=NAME it pages back through the
// journal on disk (the entries in memory when there is none).
Outcome handleGetActivity(Server& server, http::Request& request) {
  if (!asksForAPage(request)) return UntypedRecordReply(server.activity().Get());
  activity::JournalPage page{50, request.query().Get("before"), request.query().Get("actor")};
  if (request.query().Has("limit")) {
    std::string text = request.query().Get("limit");
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page.limit);
    if (error != std::errc() || end != text.data() + text.size() || page.limit == 0 || page.limit > kMaxPage) {
      return ShapedError("limit must be a number from 1 to 1000", Refusal::kInvalid);
    }
  }
  std::shared_ptr<activity::Journal> journal = server.activity().journal();
  if (journal) return UntypedRecordReply(journal->Read(page));
  std::vector<core::ActivityEvent> picked;
  std::vector<core::ActivityEvent> all = server.activity().Get();
  std::size_t end = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!page.before.empty() && all[i].ID == page.before) end = i;
  }
  for (std::size_t i = end; i > 0 && picked.size() < page.limit; --i) {
    if (page.actor.empty() || all[i - 1].Actor == page.actor) picked.insert(picked.begin(), all[i - 1]);
  }
  return UntypedRecordReply(picked);
}

}  // namespace tovik::server
