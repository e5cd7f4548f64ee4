#pragma once
// Declared fields of request bodies. A route lists the fields it accepts; a
// body that does not match is refused with 422 and a list of field errors in
// "detail", each {"loc": ["body", field(, index)], "msg": ..., "type": ...}.
// Fields a route does not declare are ignored.
//
//   constexpr Field kRedactFields[] = {
//       {"text", FieldKind::Text, Required::Yes},
//       {"mode", FieldKind::Text},
//       {"items", FieldKind::ObjectList, Required::No, Nullable::Yes},
//       {"skip_types", FieldKind::TextList, Required::No, Nullable::Yes},
//   };
//   Json body = parse_json_body(req.body, kRedactFields);
#include <span>
#include <string>
#include <string_view>

#include "sidecar/http.h"

namespace sidecar {

enum class FieldKind {
  Text,        // a JSON string
  Bool,        // true or false
  Int,         // an integral number
  Number,      // any number
  Object,      // a JSON object
  List,        // a list of anything
  TextList,    // a list of strings
  ObjectList,  // a list of objects
  Any,
};
enum class Required : bool { No, Yes };
enum class Nullable : bool { No, Yes };

struct Field {
  std::string_view name;
  FieldKind kind = FieldKind::Any;
  Required required = Required::No;
  Nullable nullable = Nullable::No;
};

// The deepest nesting a JSON input may have. Nothing this service reads
// nests more than three levels; a deeper value is refused before it is built,
// since code that walks a value recursively would run out of stack on one
// nested many thousand levels deep.
inline constexpr int kMaxJsonDepth = 32;

// Throws HttpError 422 "<what> is nested deeper than 32 levels" when arrays
// and objects in the JSON text `text` nest deeper than kMaxJsonDepth. Costs
// one pass over the text; call it before parsing any JSON from a request.
void check_json_depth(std::string_view text, std::string_view what);

// The body parsed as a JSON object and checked against `fields`. Throws
// HttpError 422 with every field error at once (or a single body error when
// the text is not a JSON object, or nests too deep: check_json_depth).
Json parse_json_body(std::string_view body, std::span<const Field> fields);

// Checks an already parsed body; throws like parse_json_body.
void check_fields(const Json& body, std::span<const Field> fields);

// A form boolean: "true"/"false" (also "1"/"0", "yes"/"no", "on"/"off", in any
// case). Anything else is refused with 422 and a field error naming `field`.
bool parse_form_bool(std::string_view value, std::string_view field);

// One field error entry, for routes that check their form fields themselves.
Json field_error(std::string_view field, std::string_view msg, std::string_view type);

}  // namespace sidecar
