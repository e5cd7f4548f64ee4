// docx-redact IN.docx OUT.docx [--pseudo] [--items ITEMS.json]
//
// Runs run_docx on IN with the given proposal items (a JSON list of
// {"text", "type"} objects, or an object with such an "items" list) or, without
// --items, with the deterministic proposals (net_items and org_items of the
// text it is given). Writes OUT only when the copy is neither vacuous nor
// leaking, and prints the result without the package bytes as JSON.
// Exit status: 0 delivered, 1 leaks, 2 vacuous, 3 refused input or usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "engine/docx/docx_redact.h"
#include "engine/errors.h"
#include "engine/org_detect.h"
#include "engine/regex_nets.h"

namespace {

using Json = nlohmann::ordered_json;

int usage() {
  std::cerr << "usage: docx-redact IN.docx OUT.docx [--pseudo] [--items ITEMS.json]\n";
  return 3;
}

// An empty file counts as read and leaves out empty; false means that the file could not be
// opened.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Throws a nlohmann exception on malformed JSON and on an item whose text is absent or not a
// string; main reports it as a bad items file.
std::vector<engine::ProposalItem> parse_items(const std::string& text) {
  Json j = Json::parse(text);
  // The assignment takes its argument by value, so the list is copied before the object that holds
  // it is replaced.
  if (j.is_object() && j.contains("items")) j = j["items"];
  std::vector<engine::ProposalItem> items;
  for (const Json& it : j) {
    engine::ProposalItem p;
    p.text = it.at("text").get<std::string>();
    // A type that is not a string leaves the item untyped instead of failing. The contains test
    // comes first because operator[] on a const object requires the key to exist.
    if (it.contains("type") && it["type"].is_string()) p.type = it["type"].get<std::string>();
    items.push_back(std::move(p));
  }
  return items;
}

// Absent pairs become null and an empty list becomes {}, so a reader can tell them apart. If a key
// repeats, its last value wins.
Json pairs_json(const std::optional<std::vector<std::pair<std::string, std::string>>>& pairs) {
  if (!pairs) return nullptr;
  Json out = Json::object();
  for (const auto& [k, v] : *pairs) out[k] = v;
  return out;
}

Json to_json(const engine::DocxRunResult& r) {
  Json per_value = Json::object();
  for (const auto& [value, rec] : r.per_value) per_value[value] = {{"type", rec.type}, {"count", rec.count}};
  Json items = Json::array();
  // Both branches are wrapped in Json because the conditional operator needs a common type.
  for (const auto& it : r.items) items.push_back({{"text", it.text}, {"type", it.type ? Json(*it.type) : Json(nullptr)}});
  return {{"ok", r.ok},
          {"vacuous", r.vacuous},
          {"leaks", r.leaks},
          {"per_value", per_value},
          {"dropped", r.dropped},
          {"items", items},
          {"redacted_text", r.redacted_text ? Json(*r.redacted_text) : Json(nullptr)},
          {"pairs", pairs_json(r.pairs)},
          {"types", pairs_json(r.types)},
          {"n_redacted", r.n_redacted}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  std::string mode = "tag", items_path;
  // Options and paths may come in any order. A trailing --items without a value fails the second
  // test, falls through to the "--" test and ends in the usage message.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pseudo") mode = "pseudo";
    else if (a == "--items" && i + 1 < argc) items_path = argv[++i];
    else if (a.rfind("--", 0) == 0) return usage();
    else pos.push_back(a);
  }
  if (pos.size() != 2) return usage();

  std::string bytes;
  if (!read_file(pos[0], bytes)) {
    std::cerr << "docx-redact: cannot read " << pos[0] << "\n";
    return 3;
  }
  try {
    // Stays unset without --items. A file with an empty list gives a set but empty value, which is
    // a different request.
    std::optional<std::vector<engine::ProposalItem>> items;
    if (!items_path.empty()) {
      std::string text;
      if (!read_file(items_path, text)) {
        std::cerr << "docx-redact: cannot read " << items_path << "\n";
        return 3;
      }
      items = parse_items(text);
    }
    auto propose = [](const std::u32string& text) {
      std::vector<engine::ProposalItem> out = engine::net_items(text);
      std::vector<engine::ProposalItem> orgs = engine::org_items(text);
      out.insert(out.end(), orgs.begin(), orgs.end());
      return out;
    };
    engine::DocxRunResult r = engine::run_docx(bytes, mode, items, propose);
    // Bytes that are not UTF-8 are replaced in the output; the default handler would throw, and
    // the catch below would then blame the items file.
    std::cout << to_json(r).dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    // Leaks are tested first, so a result that is both leaking and vacuous exits with 1. OUT is
    // not opened before both tests have passed, which leaves an existing file there untouched.
    if (!r.leaks.empty()) return 1;
    if (r.vacuous) return 2;
    std::ofstream out(pos[1], std::ios::binary);
    // Relies on run_docx setting out_bytes whenever the result is neither leaking nor vacuous.
    out.write(r.out_bytes->data(), static_cast<std::streamsize>(r.out_bytes->size()));
    // The flush pushes buffered bytes out so that a write error shows before success is returned;
    // a failed open is caught here too.
    if (!out.flush()) {
      std::cerr << "docx-redact: cannot write " << pos[1] << "\n";
      return 3;
    }
    return 0;
  } catch (const engine::InvalidInput& e) {
    std::cerr << "docx-redact: " << e.what() << "\n";
    return 3;
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "docx-redact: bad items file: " << e.what() << "\n";
    return 3;
  }
}
