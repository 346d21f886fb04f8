#include "cmd/server_client.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "config/environment.h"
#include "config/settings_document.h"

namespace tovik::cmd {

namespace {

// Replies of the server are small JSON documents; a larger body is cut off
// and fails to decode instead of filling memory.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The status line of the last response seen (redirects included).
std::size_t onHeader(char* line, std::size_t size, std::size_t count, void* data) {
  auto& answer = *static_cast<ServerAnswer*>(data);
  const std::size_t length = size * count;
  std::string text(line, length);
  if (text.starts_with("HTTP/")) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t space = text.find(' ');
    answer.status_text = space == std::string::npos ? "" : text.substr(space + 1);
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& answer = *static_cast<ServerAnswer*>(target);
  const std::size_t length = size * count;
  // The space left under the limit. With 16777000 bytes held and 1000 arriving, room is 216, so
  // 216 bytes are kept and the rest dropped.
  const std::size_t room = kMaxBody - std::min(kMaxBody, answer.body.size());
  answer.body.append(data, std::min(length, room));
  // Reports the whole block as taken even when part was dropped; a smaller number would make
  // libcurl abort the transfer with a write error.
  return length;
}

std::string methodName(const std::string& method) { return method == "GET" ? "Get" : "Post"; }

}  // namespace

ServerClient::ServerClient(const std::string& base, std::string api_key)
    : base_(base.empty() ? kDefaultServerAddress : base), api_key_(std::move(api_key)) {}

core::Result<ServerAnswer> ServerClient::Get(const std::string& path) const { return request("GET", path); }

core::Result<ServerAnswer> ServerClient::PostEmptyJSON(const std::string& path) const { return request("POST", path); }

core::Result<ServerAnswer> ServerClient::request(const std::string& method, const std::string& path) const {
  // A function-local static is initialised once, even with several threads, and here before the
  // first handle is created.
  static const CURLcode kInitialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)kInitialised;
  const std::string url = base_ + path;
  std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) return core::Error(methodName(method) + " \"" + url + "\": could not create a libcurl handle");
  std::unique_ptr<curl_slist, HeaderListCleanup> headers;
  auto add_header = [&](const std::string& header) {
    // Appending returns the list's head, normally the same pointer as before. The old pointer is
    // released first so that reset does not free the list it is about to store.
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  };
  if (!api_key_.empty()) add_header("Authorization: Bearer " + api_key_);
  ServerAnswer answer;
  // Starts empty because libcurl may fail without writing a message; the general text for the code
  // is used then.
  char error[CURL_ERROR_SIZE] = {};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Keeps both the first URL and redirect targets to HTTP and HTTPS, so a redirect cannot lead to
  // another scheme such as file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    add_header("Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // An explicit empty body with size 0. Without it libcurl would ask its read callback for the
    // data, which reads standard input by default.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }
  // Set after the last header is added: with no API key the list is still null until the content
  // type goes in. The list must stay alive until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    return core::Error(methodName(method) + " \"" + url +
                       "\": " + (error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // Covers a status line with nothing after the protocol, so the text at least holds the number.
  if (answer.status_text.empty()) answer.status_text = std::to_string(answer.status);
  return answer;
}

std::string StoredAPIKey() {
  auto document = config::ReadSettingsDocument(config::DefaultConfigPath());
  return document ? config::APIKeyOf(*document) : "";
}

}  // namespace tovik::cmd
