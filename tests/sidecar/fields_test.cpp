/*
 * Checks request values against declared fields. One table of fields drives the JSON cases: each
 * body is parsed against it, and the refusal is flattened to short "loc:type" text that can be
 * compared at a glance. Form booleans have their own parser, which refuses with the same status
 * and the same kind of location.
 */
#include "sidecar/fields.h"

#include <gtest/gtest.h>

namespace sidecar {
namespace {

// Fields not marked otherwise may be left out but may not be null; "text" must be present, and
// only the two lists accept null.
constexpr Field kFields[] = {
    {"text", FieldKind::Text, Required::Yes},
    {"mode", FieldKind::Text},
    {"items", FieldKind::ObjectList, Required::No, Nullable::Yes},
    {"skip_types", FieldKind::TextList, Required::No, Nullable::Yes},
    {"deep", FieldKind::Bool},
};

// The refusal's field errors as "loc:type" lines, or "ok".
std::string errors_of(std::string_view body) {
  try {
    parse_json_body(body, kFields);
    return "ok";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 422);
    std::string out;
    for (const Json& err : e.detail()) {
      std::string loc;
      // List positions are numbers, which get<std::string>() would throw on, so they are dumped
      // instead: ["body", "skip_types", 1] becomes "body.skip_types.1".
      for (const Json& part : err["loc"]) loc += (loc.empty() ? "" : ".") + (part.is_string() ? part.get<std::string>() : part.dump());
      out += (out.empty() ? "" : " ") + loc + ":" + err["type"].get<std::string>();
      EXPECT_TRUE(err["msg"].is_string());
    }
    return out;
  }
}

TEST(DeclaredFields, Table) {
  struct Case { std::string_view body, want; };
  // Every fault is reported, not just the first, in the order of the declared fields. Undeclared
  // names such as "extra" are ignored.
  const Case cases[] = {
      {R"({"text": "hi"})", "ok"},
      {R"({"text": "hi", "items": null, "skip_types": null, "extra": 1})", "ok"},
      {R"({"text": "hi", "items": [{"text": "a"}], "skip_types": ["PERSON"], "deep": true})", "ok"},
      {R"({})", "body.text:value_error.missing"},
      {R"({"text": null})", "body.text:type_error.none"},
      {R"({"text": 5})", "body.text:type_error.text"},
      {R"({"text": "x", "skip_types": ["A", 3, "B", null]})",
       "body.skip_types.1:type_error.text body.skip_types.3:type_error.text"},
      {R"({"text": "x", "skip_types": "PERSON"})", "body.skip_types:type_error.list"},
      {R"({"text": "x", "items": ["a"]})", "body.items.0:type_error.object"},
      {R"({"text": "x", "deep": "true"})", "body.deep:type_error.bool"},
      {R"({"mode": 1})", "body.text:value_error.missing body.mode:type_error.text"},
      {R"([1, 2])", "body:type_error.object"},
      {R"({"text": )", "body:value_error.jsondecode"},
      {"", "body:value_error.jsondecode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(errors_of(c.body), c.want);
  }
}

TEST(DeclaredFields, FormBooleans) {
  for (const char* yes : {"true", "True", "1", "yes", "on"}) EXPECT_TRUE(parse_form_bool(yes, "hold")) << yes;
  for (const char* no : {"false", "FALSE", "0", "no", "off"}) EXPECT_FALSE(parse_form_bool(no, "hold")) << no;
  // Blanks are not trimmed, so " true" is refused.
  for (const char* bad : {"", "maybe", "2", " true"}) {
    SCOPED_TRACE(bad);
    try {
      parse_form_bool(bad, "hold");
      ADD_FAILURE();
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), 422);
      EXPECT_EQ(e.detail()[0]["loc"], Json::array({"body", "hold"}));
    }
  }
}

}  // namespace
}  // namespace sidecar
