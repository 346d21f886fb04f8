#include "server/images/multipart_reader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tovik::server {

namespace {

constexpr std::size_t kReadSize = std::size_t{256} * 1024;
constexpr std::size_t kMaxPartHeaders = std::size_t{16} * 1024;
constexpr std::size_t kMaxBoundary = 70;

core::Error malformed(const std::string& reason) {
  return core::Error("invalid multipart body: " + reason, core::ErrorKind::kInvalidArgument);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of a parameter ("name", "filename", "boundary") in a header
// value of the form `type; key=value; key="quoted \"value\""`.
std::optional<std::string> headerParameter(std::string_view value, std::string_view key) {
  // Each pass parses one parameter, and the first whose name matches, whatever its case, wins. In
  // `form-data; name="file"; filename="a;b.iso"` the quoted ';' does not split the value, because
  // the quoted branch walks to the closing quote before the next ';' is looked for.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    const std::size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(value.substr(at, equals - at));
    std::size_t position = equals + 1;
    while (position < value.size() && (value[position] == ' ' || value[position] == '\t')) ++position;
    std::string parsed;
    if (position < value.size() && value[position] == '"') {
      for (++position; position < value.size() && value[position] != '"'; ++position) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (value[position] == '\\' && position + 1 < value.size()) ++position;
        parsed.push_back(value[position]);
      }
      if (position >= value.size()) return std::nullopt;  // unterminated quote
      ++position;
    } else {
      const std::size_t end = std::min(value.find(';', position), value.size());
      parsed = std::string(trim(value.substr(position, end - position)));
      position = end;
    }
    if (name.size() == key.size() && strncasecmp(name.data(), key.data(), key.size()) == 0) return parsed;
    at = value.find(';', position);
  }
  return std::nullopt;
}

struct PartHeaders {
  std::optional<std::string> name;
  std::optional<std::string> file_name;
};

PartHeaders parsePartHeaders(std::string_view block) {
  PartHeaders headers;
  while (!block.empty()) {
    const std::size_t end = std::min(block.find("\r\n"), block.size());
    const std::string_view line = block.substr(0, end);
    // The last line may come without a line end; removing more than the view holds is undefined,
    // hence the cap.
    block.remove_prefix(std::min(end + 2, block.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view field = trim(line.substr(0, colon));
    // strncasecmp compares only field.size() characters, so a shorter field such as "content"
    // would match; the length test (19 characters, sizeof less the terminating null) rules that
    // out.
    if (strncasecmp(field.data(), "content-disposition", field.size()) != 0 ||
        field.size() != sizeof("content-disposition") - 1) {
      continue;
    }
    const std::string_view value = line.substr(colon + 1);
    headers.name = headerParameter(value, "name");
    headers.file_name = headerParameter(value, "filename");
  }
  return headers;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  const std::string_view type = trim(content_type.substr(0, semicolon));
  if (type.size() != sizeof("multipart/form-data") - 1 ||
      strncasecmp(type.data(), "multipart/form-data", type.size()) != 0) {
    return std::nullopt;
  }
  auto boundary = headerParameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
  return boundary;
}

MultipartParser::MultipartParser(const std::string& boundary, FileSink& sink)
    : sink_(sink), delimiter_("\r\n--" + boundary), searcher_(delimiter_.begin(), delimiter_.end()) {
  held_ = "\r\n";  // the first delimiter has no line end before it
}

core::Status MultipartParser::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    core::Status status;
    switch (state_) {
      case State::kScan: status = scan(bytes); break;
      case State::kAfterDelimiter: status = afterDelimiter(bytes); break;
      case State::kHeaders: status = headers(bytes); break;
      case State::kDone: return {};
      case State::kFailed: return malformed("the body was already refused");
    }
    if (!status) {
      state_ = State::kFailed;
      return status;
    }
  }
  return {};
}

core::Status MultipartParser::emit(std::string_view bytes) {
  if (!in_file_ || bytes.empty()) return {};
  count_ += bytes.size();
  return sink_.Write(bytes.data(), bytes.size());
}

void MultipartParser::delimiterFound() {
  if (in_file_) written_ = count_;
  in_file_ = false;
  held_.clear();
  state_ = State::kAfterDelimiter;
}

// Passes the bytes before the next delimiter on (or drops them); the last
// bytes that may begin a delimiter wait in held_ for the next piece.
core::Status MultipartParser::scan(std::string_view& bytes) {
  const std::size_t keep = delimiter_.size() - 1;
  if (!held_.empty()) {
    // A delimiter that begins in the held bytes ends within `keep` more
    // (the first hit may also lie wholly in the new bytes).
    const std::size_t taken = std::min(bytes.size(), keep);
    std::string joined = held_;
    joined.append(bytes.substr(0, taken));
    const auto hit = std::search(joined.cbegin(), joined.cend(), searcher_);
    const auto at = static_cast<std::size_t>(hit - joined.cbegin());
    if (hit != joined.cend()) {
      if (auto sent = emit(std::string_view(joined).substr(0, at)); !sent) return sent;
      bytes.remove_prefix(at + delimiter_.size() - held_.size());
      delimiterFound();
      return {};
    }
    if (joined.size() < held_.size() + keep) {  // too few bytes yet to decide
      const std::size_t stop = joined.size() - std::min(joined.size(), keep);
      if (auto sent = emit(std::string_view(joined).substr(0, stop)); !sent) return sent;
      held_ = joined.substr(stop);
      bytes.remove_prefix(taken);
      return {};
    }
    if (auto sent = emit(held_); !sent) return sent;
    held_.clear();
  }
  const auto begin = bytes.cbegin();
  const auto hit = std::search(begin, bytes.cend(), searcher_);
  if (hit != bytes.cend()) {
    const auto at = static_cast<std::size_t>(hit - begin);
    if (auto sent = emit(bytes.substr(0, at)); !sent) return sent;
    bytes.remove_prefix(at + delimiter_.size());
    delimiterFound();
    return {};
  }
  const std::size_t stop = bytes.size() - std::min(bytes.size(), keep);
  if (auto sent = emit(bytes.substr(0, stop)); !sent) return sent;
  held_.assign(bytes.substr(stop));
  bytes = {};
  return {};
}

// After a delimiter: "--" ends the body, a line end starts a part.
core::Status MultipartParser::afterDelimiter(std::string_view& bytes) {
  const std::size_t taken = std::min(bytes.size(), 2 - held_.size());
  held_.append(bytes.substr(0, taken));
  bytes.remove_prefix(taken);
  if (held_.size() < 2) return {};
  const std::string next = std::move(held_);
  held_.clear();
  if (next == "--") {
    state_ = State::kDone;
    return {};
  }
  if (next != "\r\n") return malformed("bad boundary line");
  state_ = State::kHeaders;
  return {};
}

core::Status MultipartParser::headers(std::string_view& bytes) {
  const std::size_t before = held_.size();
  const std::size_t taken = std::min(bytes.size(), kMaxPartHeaders + 4);
  held_.append(bytes.substr(0, taken));
  std::optional<std::size_t> end;  // the bytes of the header block with its blank line
  PartHeaders parsed;
  if (held_.starts_with("\r\n")) {
    end = 2;
  } else if (const std::size_t blank = held_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
             blank != std::string::npos) {
    parsed = parsePartHeaders(std::string_view(held_).substr(0, blank + 2));
    end = blank + 4;
  }
  if (!end) {
    if (held_.size() > kMaxPartHeaders) return malformed("part headers too long");
    bytes.remove_prefix(taken);
    return {};
  }
  bytes.remove_prefix(*end - before);
  held_.clear();
  state_ = State::kScan;
  if (!written_ && parsed.name == "file" && parsed.file_name.has_value()) {
    if (auto begun = sink_.Begin(*parsed.file_name); !begun) return begun;
    in_file_ = true;
    count_ = 0;
  }
  return {};
}

core::Result<std::uint64_t> MultipartParser::Finish() const {
  switch (state_) {
    case State::kScan: return malformed("the body ended inside a part");
    case State::kAfterDelimiter: return malformed("the body ended after a boundary");
    case State::kHeaders: return malformed("the body ended inside part headers");
    case State::kFailed: return malformed("the body was already refused");
    case State::kDone: break;
  }
  if (!written_) return malformed("no file part");
  return *written_;
}

core::Result<std::uint64_t> ReadMultipartFile(const std::string& boundary, const ChunkReader& read, FileSink& sink) {
  MultipartParser parser(boundary, sink);
  std::string buffer(kReadSize, '\0');
  while (!parser.done()) {
    auto count = read(buffer.data(), buffer.size());
    if (!count) return core::Error(count.error().message(), core::ErrorKind::kInvalidArgument);
    if (*count == 0) break;
    if (auto fed = parser.Feed(std::string_view(buffer.data(), *count)); !fed) return fed.error();
  }
  return parser.Finish();
}

}  // namespace tovik::server
