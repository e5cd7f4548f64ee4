#pragma once
// The forms and text of request heads: multipart bodies read as they arrive,
// URL-encoded fields, header parameters, and the comparisons heads need.
//
// Thread-safety: a MultipartReader belongs to one thread at a time; the free
// functions keep no state.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecar/http.h"

namespace sidecar::detail {

// `c` in lower case (ASCII).
char lower_char(char c);

// ASCII comparison without regard to case, as header names and tokens compare.
bool iequals(std::string_view a, std::string_view b);

// `s` without leading and trailing spaces and tabs.
std::string_view trim_ws(std::string_view s);

// Percent-escapes decoded (a malformed one is kept as it is); "+" becomes a
// space only when `plus_is_space` (form values).
std::string percent_decode(std::string_view s, bool plus_is_space);

// A parameter's value in a header such as Content-Disposition or
// Content-Type (`name=value` or `name="value"`, quotes and backslash escapes
// removed); nullopt when absent.
std::optional<std::string> header_param(std::string_view line, std::string_view name);

// A multipart form read as it arrives, in pieces of any size: each part's
// head goes to `on_part`, its content to `on_data` in pieces (never more
// than a delimiter's length held back). A form with no parts ("--b--") is an
// empty form; what follows the closing delimiter is ignored.
class MultipartReader {
 public:
  MultipartReader(std::string_view boundary, PartHeadFn on_part, PartDataFn on_data);
  // False once the form is malformed or a callback stopped it.
  bool feed(std::string_view bytes);
  // Whether the form was complete (its closing delimiter seen).
  bool complete() const { return state_ == State::Done; }

 private:
  enum class State { Preamble, AfterDelimiter, Head, Data, Done, Failed };
  bool step();
  std::string delim_;
  PartHeadFn on_part_;
  PartDataFn on_data_;
  std::string buf_;
  std::size_t at_ = 0;  // bytes of buf_ already consumed
  State state_ = State::Preamble;
};

// Walks the whole multipart `body` with `boundary`: see ContentReader. False
// when the form is malformed, incomplete, or a callback stopped it.
bool walk_multipart(std::string_view body, std::string_view boundary, const PartHeadFn& on_part,
                    const PartDataFn& on_data);

// The boundary parameter of a multipart Content-Type, unquoted; "" when none.
std::string boundary_of(std::string_view content_type);

// Decodes an application/x-www-form-urlencoded text into name/value pairs.
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text);

}  // namespace sidecar::detail
