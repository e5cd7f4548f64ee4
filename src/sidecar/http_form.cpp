/*
 * Parses the formats a form arrives in: header parameters, URL-encoded pairs and multipart bodies.
 * The multipart reader is a state machine fed in pieces of any size: it finds a delimiter, reads a
 * part's head, hands over the content, and goes round again until the closing delimiter. Buffer,
 * read position and state persist between feeds, so a delimiter or head may be split across
 * pieces. Done and Failed are final. A callback returning false leaves the reader Failed just as a
 * malformed form does, so a caller that stops early must remember why.
 */
#include "sidecar/http_form.h"

#include <algorithm>
#include <cctype>

namespace sidecar {
namespace detail {

// tolower is undefined for negative values other than EOF, so a char above 127 must pass through
// unsigned char first.
char lower_char(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  return true;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

namespace {

// Returns -1 for anything that is not a hex digit, which callers test before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or invalid escape is kept as plain text: "%41" becomes "A", while "100%" and
    // "%zz" stay as they are.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// A header parameter's value (`name=value` or `name="value"`) in a
// Content-Disposition or Content-Type line; nullopt when absent.
std::optional<std::string> header_param(std::string_view line, std::string_view name) {
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t semi = line.find(';', at);
    // A quoted value may hold ';'.
    std::string_view item = trim_ws(line.substr(at, semi == std::string_view::npos ? semi : semi - at));
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && iequals(trim_ws(item.substr(0, eq)), name)) {
      // The value is taken from the whole rest of the line, not from the item, which was cut at
      // the first ';'. For name="a;b" the item ends after a, yet the value read here still holds
      // a;b.
      std::string_view v = trim_ws(line.substr(at).substr(item.data() - line.data() - at + eq + 1));
      if (!v.empty() && v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
          // A backslash makes the next character literal, so an escaped quote does not end the
          // value.
          if (v[i] == '\\' && i + 1 < v.size()) {
            out += v[++i];
          } else if (v[i] == '"') {
            break;
          } else {
            out += v[i];
          }
        }
        return out;
      }
      // An unquoted value still has the rest of the line attached, so it ends at the next ';':
      // boundary=abc; x=y gives "abc".
      return std::string(trim_ws(v.substr(0, v.find(';'))));
    }
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  return std::nullopt;
}

std::string boundary_of(std::string_view content_type) {
  // A missing boundary becomes "", which the reader's constructor turns into a failed form.
  return header_param(content_type, "boundary").value_or("");
}

std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  // The last item sets the position to one past the text's size, which ends the loop. Empty items,
  // as in "a=1&&b", are skipped, and "b" without '=' gets an empty value.
  while (at <= text.size() && !text.empty()) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view item = text.substr(at, amp - at);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      out.emplace_back(percent_decode(item.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1), true));
    }
    at = amp + 1;
  }
  return out;
}

MultipartReader::MultipartReader(std::string_view boundary, PartHeadFn on_part, PartDataFn on_data)
    : delim_("\r\n--" + std::string(boundary)),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)),
      buf_("\r\n") {  // the first delimiter may open the body: it is read as if after a line
  if (boundary.empty()) state_ = State::Failed;
}

// True means only that nothing has failed so far, not that the form is complete.
bool MultipartReader::feed(std::string_view bytes) {
  if (state_ == State::Failed) return false;
  // Bytes after the closing delimiter are ignored and do not spoil a finished form.
  if (state_ == State::Done) return true;
  // What was consumed goes before new bytes are added: the buffer holds at
  // most one piece and a part head.
  buf_.erase(0, at_);
  at_ = 0;
  buf_.append(bytes);
  while (step()) {
  }
  return state_ != State::Failed;
}

// One step of the form; false when it needs more bytes, is done or failed.
bool MultipartReader::step() {
  // This view points into the buffer, so the buffer must not change during a step; only the read
  // position moves.
  const std::string_view rest = std::string_view(buf_).substr(at_);
  constexpr std::size_t kMaxPartHead = 16384;
  constexpr std::size_t kPiece = 1 << 20;
  switch (state_) {
    case State::Preamble: {
      // Anything before the first delimiter is dropped without reaching a callback.
      const std::size_t d = rest.find(delim_);
      if (d == std::string_view::npos) {
        // Keep what could be the start of a delimiter.
        if (rest.size() > delim_.size()) at_ += rest.size() - delim_.size();
        return false;
      }
      at_ += d + delim_.size();
      state_ = State::AfterDelimiter;
      return true;
    }
    case State::AfterDelimiter: {
      // Two bytes are needed to tell the closing "--" from the line end that opens another part.
      if (rest.size() < 2) return false;
      if (rest.substr(0, 2) == "--") {
        state_ = State::Done;
        return false;
      }
      std::size_t i = 0;
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      if (rest.size() < i + 2) {
        // Padding after a delimiter may be split across feeds, but a long run of it without an end
        // fails the form instead of growing the buffer.
        if (i > 256) state_ = State::Failed;
        return false;
      }
      if (rest.substr(i, 2) != "\r\n") {
        state_ = State::Failed;
        return false;
      }
      at_ += i + 2;
      state_ = State::Head;
      return true;
    }
    case State::Head: {
      // A head without any lines is just a line end, so the usual double line end would not be
      // found at its start.
      const std::size_t end = rest.substr(0, 2) == "\r\n" ? 0 : rest.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        // A head still unfinished beyond this size fails, which bounds what is buffered while
        // waiting for its end.
        if (rest.size() > kMaxPartHead) state_ = State::Failed;
        return false;
      }
      FormPart part;
      bool disposition = false;
      for (std::size_t at = 0; at < end;) {
        std::size_t eol = rest.find("\r\n", at);
        if (eol == std::string_view::npos || eol > end) eol = end;
        const std::string_view line = rest.substr(at, eol - at);
        at = eol + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
          state_ = State::Failed;
          return false;
        }
        const std::string_view name = trim_ws(line.substr(0, colon));
        const std::string_view value = trim_ws(line.substr(colon + 1));
        if (iequals(name, "Content-Disposition")) {
          if (value.size() < 9 || !iequals(value.substr(0, 9), "form-data")) {
            state_ = State::Failed;
            return false;
          }
          disposition = true;
          part.name = header_param(value, "name").value_or("");
          part.filename = header_param(value, "filename").value_or("");
        } else if (iequals(name, "Content-Type")) {
          part.content_type = std::string(value);
        }
      }
      // Skips the head and its blank line: 2 bytes for an empty head, otherwise the lines plus the
      // 4 bytes of the double line end.
      at_ += end == 0 ? 2 : end + 4;
      if (!disposition || !on_part_(part)) {
        state_ = State::Failed;
        return false;
      }
      state_ = State::Data;
      return true;
    }
    case State::Data: {
      // The delimiter begins with the line end before the dashes, so that line end never becomes
      // part of the content.
      const std::size_t d = rest.find(delim_);
      // Without a delimiter, all but what could begin one is content.
      const std::size_t n = d == std::string_view::npos
                                ? (rest.size() > delim_.size() ? rest.size() - delim_.size() : 0)
                                : d;
      // With boundary "abc" the delimiter is 7 bytes; 100 buffered bytes without one hand over 93
      // and keep 7 for the next feed. Large content is passed on in pieces of at most 1 MiB.
      for (std::size_t p = 0; p < n; p += kPiece)
        if (!on_data_(rest.data() + p, std::min(kPiece, n - p))) {
          state_ = State::Failed;
          return false;
        }
      at_ += n;
      if (d == std::string_view::npos) return false;
      at_ += delim_.size();
      state_ = State::AfterDelimiter;
      return true;
    }
    case State::Done:
    case State::Failed:
      return false;
  }
  return false;
}

bool walk_multipart(std::string_view body, std::string_view boundary, const PartHeadFn& on_part,
                    const PartDataFn& on_data) {
  MultipartReader reader(boundary, on_part, on_data);
  // A body that ends inside a part does not make feed fail, so completeness is asked for
  // separately.
  return reader.feed(body) && reader.complete();
}

}  // namespace detail
}  // namespace sidecar
