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

// The body parsed as a JSON object and checked against `fields`. Throws
// HttpError 422 with every field error at once (or a single body error when
// the text is not a JSON object).
Json parse_json_body(std::string_view body, std::span<const Field> fields);

// Checks an already parsed body; throws like parse_json_body.
void check_fields(const Json& body, std::span<const Field> fields);

// A form boolean: "true"/"false" (also "1"/"0", "yes"/"no", "on"/"off", in any
// case). Anything else is refused with 422 and a field error naming `field`.
bool parse_form_bool(std::string_view value, std::string_view field);

// One field error entry, for routes that check their form fields themselves.
Json field_error(std::string_view field, std::string_view msg, std::string_view type);

}  // namespace sidecar
