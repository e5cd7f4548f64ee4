/*
 * Checks JSON request bodies against the fields a route declares and turns what does not match
 * into a 422. parse_json_body scans the raw text for depth, parses it, then hands the value to
 * check_fields, which gathers the errors of all fields and throws once at the end. mismatch
 * supplies the message and type_code the matching code for whole values and list elements alike.
 */
#include "sidecar/fields.h"

#include <algorithm>
#include <cctype>

namespace sidecar {
namespace {

// What a value of `kind` must look like, for the error message; empty when
// `v` is acceptable.
std::string_view mismatch(const Json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return v.is_string() ? "" : "value is not a text";
    case FieldKind::Bool: return v.is_boolean() ? "" : "value is not a boolean";
    // A number written 3.0 is parsed as a float, so it is refused here although Number takes it.
    case FieldKind::Int:
      return v.is_number_integer() ? "" : "value is not an integer";
    case FieldKind::Number: return v.is_number() ? "" : "value is not a number";
    case FieldKind::Object: return v.is_object() ? "" : "value is not an object";
    // Only the container is judged here; check_fields goes through the elements of the two typed
    // lists itself.
    case FieldKind::List:
    case FieldKind::TextList:
    case FieldKind::ObjectList: return v.is_array() ? "" : "value is not a list";
    case FieldKind::Any: return "";
  }
  return "";
}

// The three list kinds share the default code. Any would land there too, but mismatch accepts
// every value for it, so its code is never asked for.
std::string_view type_code(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "type_error.text";
    case FieldKind::Bool: return "type_error.bool";
    case FieldKind::Int: return "type_error.integer";
    case FieldKind::Number: return "type_error.number";
    case FieldKind::Object: return "type_error.object";
    default: return "type_error.list";
  }
}

}  // namespace

Json field_error(std::string_view field, std::string_view msg, std::string_view type) {
  return Json{{"loc", Json::array({"body", std::string(field)})}, {"msg", std::string(msg)}, {"type", std::string(type)}};
}

void check_fields(const Json& body, std::span<const Field> fields) {
  if (!body.is_object())
    throw HttpError(422, Json::array({Json{{"loc", Json::array({"body"})},
                                           {"msg", "body is not a JSON object"},
                                           {"type", "type_error.object"}}}));
  Json errors = Json::array();
  for (const Field& f : fields) {
    auto it = body.find(std::string(f.name));
    if (it == body.end()) {
      if (f.required == Required::Yes)
        errors.push_back(field_error(f.name, "field required", "value_error.missing"));
      continue;
    }
    const Json& v = *it;
    // Null is settled before the kind is looked at, so even an Any field refuses it unless it is
    // declared nullable.
    if (v.is_null()) {
      if (f.nullable == Nullable::No)
        errors.push_back(field_error(f.name, "none is not an allowed value", "type_error.none"));
      continue;
    }
    if (auto msg = mismatch(v, f.kind); !msg.empty()) {
      errors.push_back(field_error(f.name, msg, type_code(f.kind)));
      continue;
    }
    if (f.kind != FieldKind::TextList && f.kind != FieldKind::ObjectList) continue;
    const FieldKind element = f.kind == FieldKind::TextList ? FieldKind::Text : FieldKind::Object;
    // Each bad element gets an entry of its own: for a TextList "skip_types" holding ["a", 5], the
    // loc becomes ["body", "skip_types", 1] with type_error.text.
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto msg = mismatch(v[i], element); !msg.empty()) {
        Json e = field_error(f.name, msg, type_code(element));
        e["loc"].push_back(i);
        errors.push_back(std::move(e));
      }
    }
  }
  if (!errors.empty()) throw HttpError(422, std::move(errors));
}

void check_json_depth(std::string_view text, std::string_view what) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    // Brackets inside strings are not nesting, so quotes and escapes are tracked: the escaped
    // quote in "a\"[" does not end the string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 32 open levels pass and the 33rd throws. Which bracket closes which is not compared;
      // malformed text is left to the parser.
      if (++depth > kMaxJsonDepth)
        throw HttpError(422, std::string(what) + " is nested deeper than " +
                                 std::to_string(kMaxJsonDepth) + " levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

Json parse_json_body(std::string_view body, std::span<const Field> fields) {
  check_json_depth(body, "the request body");
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    throw HttpError(422, Json::array({Json{{"loc", Json::array({"body"})},
                                           {"msg", "body is not valid JSON"},
                                           {"type", "value_error.jsondecode"}}}));
  check_fields(parsed, fields);
  return parsed;
}

bool parse_form_bool(std::string_view value, std::string_view field) {
  std::string v(value);
  // tolower is only defined for values of unsigned char, hence the lambda's parameter type.
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  throw HttpError(422, Json::array({field_error(field, "value could not be parsed to a boolean",
                                                "type_error.bool")}));
}

}  // namespace sidecar
