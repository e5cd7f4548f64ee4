// libFuzzer target over the checks a JSON request passes before any
// redaction: the nesting limit, the declared fields of a POST /redact body,
// the `items` and `skip_types` form fields of the upload routes, and the
// cleaning of sent-back items and of the skip setting.
//
// Input: a JSON text, taken as a /redact body, as the `items` field and as
// the `skip_types` field.
//
// Checks: every refusal is an HttpError 422 (a parser's exception or any
// other failure is a fault); a text that passes the nesting check parses to
// a value no deeper than kMaxJsonDepth; an accepted body has the declared
// fields with their kinds; cleaned items are {text, type} pairs of non-empty
// text; the skip set holds at most 64 upper-cased names; every answer built
// from these can be written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/unicode.h"
#include "sidecar/fields.h"
#include "sidecar/file_driver.h"
#include "sidecar/http.h"
#include "sidecar/redact_text.h"

namespace {

using sidecar::Json;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The fields of a POST /redact body.
constexpr sidecar::Field kRedactFields[] = {
    {"text", sidecar::FieldKind::Text, sidecar::Required::Yes},
    {"mode", sidecar::FieldKind::Text},
    {"items", sidecar::FieldKind::ObjectList, sidecar::Required::No, sidecar::Nullable::Yes},
    {"skip_types", sidecar::FieldKind::TextList, sidecar::Required::No, sidecar::Nullable::Yes},
};

// Nesting depth of a parsed value, without recursion past the bound.
int depth_of(const Json& v, int bound) {
  if (!v.is_structured()) return 0;
  if (bound == 0) return 1;
  int d = 0;
  for (const Json& e : v) d = std::max(d, depth_of(e, bound - 1));
  return d + 1;
}

bool refused(const std::function<void()>& fn) {
  try {
    fn();
    return false;
  } catch (const sidecar::HttpError& e) {
    check(e.status() == 422, "a refusal is 422");
    (void)Json{{"detail", e.detail()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
  }
}

void check_items(const Json& items) {
  const Json cleaned = sidecar::clean_items(items);
  check(cleaned.is_array() && cleaned.size() <= (items.is_array() ? items.size() : 0), "cleaned list");
  for (const Json& it : cleaned) {
    check(it.is_object() && it.size() == 2, "a {text, type} pair");
    check(it["text"].is_string() && !it["text"].get_ref<const std::string&>().empty(), "a text");
    check(it["type"].is_string(), "a type");
  }
  (void)sidecar::to_items(cleaned);
  (void)cleaned.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void check_skip(const std::set<std::string>& skip, const Json& items) {
  check(skip.size() <= 64, "a short skip list");
  for (const std::string& s : skip) check(platform::upper(s) == s, "upper-cased names");
  const sidecar::SkipSplit split = sidecar::split_skipped(items.is_array() ? items : Json::array(), skip);
  (void)sidecar::kept_list(split.skipped, sidecar::clean_items(split.items));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (!refused([&] { sidecar::check_json_depth(text, "the request body"); })) {
    const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded())
      check(depth_of(parsed, sidecar::kMaxJsonDepth + 1) <= sidecar::kMaxJsonDepth, "nesting within bound");
  }

  // POST /redact: the body, then its skip setting and items as the route takes them.
  Json body;
  if (!refused([&] { body = sidecar::parse_json_body(text, kRedactFields); })) {
    check(body.is_object() && body["text"].is_string(), "a body with a text");
    check(!body.contains("mode") || body["mode"].is_string(), "a mode is a text");
    const Json items = body.value("items", Json());
    check(items.is_null() || items.is_array(), "items is a list");
    std::set<std::string> skip;
    if (!refused([&] { skip = sidecar::parse_skip(body.value("skip_types", Json())); }))
      check_skip(skip, items);
    check_items(items);
  }

  // The form fields of the upload routes.
  std::optional<Json> items;
  if (!refused([&] { items = sidecar::parse_items_form(text); }) && items) {
    check(items->is_array(), "form items are a list");
    check_items(*items);
  }
  std::set<std::string> skip;
  if (!refused([&] { skip = sidecar::parse_skip_form(text); })) check_skip(skip, items.value_or(Json()));
  return 0;
}
