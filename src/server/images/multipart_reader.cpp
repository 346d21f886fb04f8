/*
 * Finds the content of one file part in a multipart/form-data body that arrives in chunks, and
 * hands it to a sink piece by piece. MultipartBoundary takes the boundary from the content type;
 * ReadMultipartFile then runs a MultipartStream, which repeats three steps: skip to a delimiter,
 * read the two bytes after it, parse the part's headers. The steps share one buffer in which
 * start_ to end_ is the unread data, and that data is moved to the front before each refill.
 */
#include "server/images/multipart_reader.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tovik::server {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kMaxPartHeaders = 16 * 1024;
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

// The framing of the body over a buffer that is refilled from the reader.
class MultipartStream {
 public:
  MultipartStream(const std::string& boundary, const ChunkReader& read)
      : read_(read), delimiter_("\r\n--" + boundary), searcher_(delimiter_.begin(), delimiter_.end()) {
    buffer_ = "\r\n";  // the first delimiter has no line end before it
  }

  core::Result<std::uint64_t> run(FileSink& sink) {
    if (auto found = skipTo(nullptr); !found) return found.error();
    std::optional<std::uint64_t> written;
    while (true) {
      auto last = afterDelimiter();
      if (!last) return last.error();
      if (*last) break;
      auto headers = readHeaders();
      if (!headers) return headers.error();
      // Only the first part named "file" that also carries a file name is taken. Later ones are
      // dropped like any other part, as the loop still has to reach the closing boundary.
      const bool wanted = !written && headers->name == "file" && headers->file_name.has_value();
      if (wanted) {
        if (auto begun = sink.Begin(*headers->file_name); !begun) return begun.error();
      }
      std::uint64_t count = 0;
      if (auto found = skipTo(wanted ? &sink : nullptr, &count); !found) return found.error();
      if (wanted) written = count;
    }
    if (!written) return malformed("no file part");
    return *written;
  }

 private:
  // Reads more into the buffer; false at the end of the body.
  // The buffer only grows (zero-filled) when it has less than a read's room
  // left; bytes from `end_` on are room, not data.
  core::Result<bool> fill() {
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(end_ + kReadSize);
    auto count = read_(buffer_.data() + end_, kReadSize);
    // A read failure becomes kInvalidArgument whatever its kind was, which UploadFailureStatus
    // turns into 400; errors of the sink keep their own kind.
    if (!count) return core::Error(count.error().message(), core::ErrorKind::kInvalidArgument);
    end_ += *count;
    return *count > 0;
  }

  // Passes the bytes up to the next delimiter to the sink (or drops them)
  // and leaves the buffer just after the delimiter.
  core::Status skipTo(FileSink* sink, std::uint64_t* count = nullptr) {
    while (true) {
      const auto data_end = buffer_.cbegin() + static_cast<std::ptrdiff_t>(end_);
      const auto hit = std::search(buffer_.cbegin() + static_cast<std::ptrdiff_t>(start_), data_end, searcher_);
      const bool found = hit != data_end;
      // Without a hit, the last delimiter_.size() - 1 bytes stay behind, as they may be the start
      // of a delimiter cut by the read. With the boundary "abc" the delimiter has 7 bytes, so of
      // 100 unread bytes 94 are passed on and 6 wait for more data. The min keeps the unsigned
      // subtraction from wrapping, and the max keeps stop from falling before start_.
      const std::size_t stop = found ? static_cast<std::size_t>(hit - buffer_.cbegin())
                                     : std::max(start_, end_ - std::min(end_, delimiter_.size() - 1));
      if (stop > start_ && sink != nullptr) {
        if (auto written = sink->Write(buffer_.data() + start_, stop - start_); !written) return written;
      }
      if (count != nullptr) *count += stop - start_;
      start_ = stop;
      if (found) {
        start_ += delimiter_.size();
        return {};
      }
      compact();
      auto more = fill();
      if (!more) return more.error();
      if (!*more) return malformed("the body ended inside a part");
    }
  }

  // After a delimiter: "--" ends the body (true), a line end starts a part.
  core::Result<bool> afterDelimiter() {
    // The two bytes that decide may not have arrived yet when the delimiter ended the last read.
    while (end_ - start_ < 2) {
      compact();
      auto more = fill();
      if (!more) return more.error();
      if (!*more) return malformed("the body ended after a boundary");
    }
    const std::string_view next(buffer_.data() + start_, 2);
    start_ += 2;
    if (next == "--") return true;
    if (next == "\r\n") return false;
    return malformed("bad boundary line");
  }

  core::Result<PartHeaders> readHeaders() {
    while (true) {
      const std::string_view rest(buffer_.data() + start_, end_ - start_);
      // A part without headers starts with its blank line; searching for a double line end here
      // would run on into the content.
      if (rest.starts_with("\r\n")) {
        start_ += 2;
        return PartHeaders{};
      }
      const std::size_t end = rest.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        // end + 2 keeps the line end of the last header and leaves out the blank line; end + 4
        // then steps over both to the first content byte.
        PartHeaders headers = parsePartHeaders(rest.substr(0, end + 2));
        start_ += end + 4;
        return headers;
      }
      // Stops the gathering while no blank line has turned up; otherwise headers that never end
      // would grow the buffer with each read.
      if (rest.size() > kMaxPartHeaders) return malformed("part headers too long");
      compact();
      auto more = fill();
      if (!more) return more.error();
      if (!*more) return malformed("the body ended inside part headers");
    }
  }

  void compact() {
    // The ranges can overlap, which memmove allows. end_ has to be reduced before start_ is
    // cleared.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }

  const ChunkReader& read_;
  // Declared before searcher_, which holds iterators into it: it must be built first and stay
  // unchanged.
  std::string delimiter_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 2;
};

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

core::Result<std::uint64_t> ReadMultipartFile(const std::string& boundary, const ChunkReader& read, FileSink& sink) {
  return MultipartStream(boundary, read).run(sink);
}

}  // namespace tovik::server
