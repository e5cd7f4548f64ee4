/*
 * Turns one text into its redaction report. Items come either from the detectors, split by the
 * types to leave visible, or from the caller, cleaned. They stay JSON while they are filtered and
 * amended, and become engine records just before the spans are replaced. The redacted text is then
 * searched for surviving values, and the report is built from the same applied items. No state is
 * kept here between calls.
 */
#include "sidecar/redact_text.h"

#include <memory>

#include "engine/detect.h"
#include "engine/errors.h"
#include "engine/matcher.h"
#include "engine/pseudonym.h"
#include "engine/spans.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace sidecar {
namespace {

constexpr std::size_t kMaxSkipEntries = 64;
constexpr std::size_t kMaxSkipLength = 40;

// The text form of a JSON value as Python's str() would give it.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return v.dump();
}

// A value that counts as empty: null, false, zero, "", [] or {}.
bool empty_value(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  // Integers are compared as doubles too, so 0, 0.0 and -0.0 all count as empty.
  if (v.is_number()) return v.get<double>() == 0.0;
  // json::empty() is false for every string, so strings are tested by content.
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// Upper-cased like the entries of parse_skip, so "date" matches a skip entry "Date". A missing or
// null type gives "".
std::string upper_type(const Json& item) {
  if (!item.is_object()) return "";
  auto t = item.find("type");
  if (t == item.end() || t->is_null()) return "";
  return platform::upper(text_of(*t));
}

// Call only after has_text(): indexing a const object by a key it lacks is undefined.
Json cleaned(const Json& item) {
  auto t = item.find("type");
  return Json{{"text", text_of(item["text"])},
              {"type", t == item.end() ? std::string("OTHER") : text_of(*t)}};
}

bool has_text(const Json& item) {
  if (!item.is_object()) return false;
  auto t = item.find("text");
  return t != item.end() && !empty_value(*t);
}

}  // namespace

std::vector<engine::ProposalItem> propose(ModelState& model, std::u32string_view text,
                                          const engine::ProgressFn& progress) {
  if (!model.ready()) throw HttpError(503, model.err().value_or("model still loading"));
  // This copy shares ownership, so the detectors stay alive for the whole call.
  const StudentHandles h = model.handles();
  engine::Detectors d;
  // The cast is unchecked: the loader must have stored an engine::StudentRuntime behind each void
  // pointer.
  d.student.model = std::static_pointer_cast<engine::StudentRuntime>(h.model);
  d.student.tok = std::static_pointer_cast<engine::StudentRuntime>(h.tok);
  d.tagger = h.tagger;
  // The mutex is handed over unlocked; holding it here as well would risk a deadlock.
  return engine::fresh_items(d, text, progress, &model.model_lock());
}

Json clean_items(const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const Json& it : items)
    if (has_text(it)) out.push_back(cleaned(it));
  return out;
}

std::set<std::string> parse_skip(const Json& skip) {
  std::set<std::string> out;
  if (skip.is_null()) return out;
  const HttpError bad(422, "skip_types must be a short list of type names");
  if (!skip.is_array() || skip.size() > kMaxSkipEntries) throw bad;
  for (const Json& e : skip) {
    if (!e.is_string()) throw bad;
    const std::string s = e.get<std::string>();
    // Counts code points, not bytes: 40 accented letters pass even though they take 80 bytes in
    // UTF-8.
    if (platform::to_u32(s).size() > kMaxSkipLength) throw bad;
    out.insert(platform::upper(s));
  }
  return out;
}

SkipSplit split_skipped(const Json& items, const std::set<std::string>& skip) {
  SkipSplit r{Json::array(), Json::array()};
  for (const Json& it : items) {
    if (skip.empty() || !skip.count(upper_type(it))) {
      // Items stay in their original form here; only skipped ones are cleaned. A skipped type
      // without usable text lands in neither list.
      r.items.push_back(it);
    } else if (has_text(it)) {
      r.skipped.push_back(cleaned(it));
    }
  }
  return r;
}

// Texts are compared exactly. With skipped Paris, Paris, Rome and a redacted Rome, the result is
// one Paris: Rome is claimed and the second Paris is already kept.
Json kept_list(const Json& skipped, const Json& redacted_items) {
  std::set<std::string> claimed, kept;
  for (const Json& it : redacted_items)
    if (it.is_object() && it.contains("text")) claimed.insert(text_of(it["text"]));
  Json out = Json::array();
  for (const Json& s : skipped) {
    const std::string t = text_of(s["text"]);
    if (claimed.count(t) || kept.count(t)) continue;
    kept.insert(t);
    out.push_back(s);
  }
  return out;
}

Json values_list(const engine::PerValue& per_value) {
  Json out = Json::array();
  for (const auto& [value, rec] : per_value)
    out.push_back(Json{{"value", value}, {"type", rec.type}, {"count", rec.count}});
  return out;
}

Json internal_error() {
  std::string detail;
  try {
    // Rethrows the current exception to sort it by type; with none in flight this would end the
    // process.
    throw;
  } catch (const engine::IntegrityError& e) {
    // Its message holds line counts only.
    detail = std::string("IntegrityError: ") + e.what();
  } catch (...) {
    detail = current_failure_kind();
  }
  return Json{{"error", std::string(INTERNAL_MSG)}, {"code", "internal"}, {"detail", detail}};
}

std::vector<engine::ProposalItem> to_items(const Json& items) {
  std::vector<engine::ProposalItem> out;
  for (const Json& it : items) {
    if (!it.is_object() || !it.contains("text")) continue;
    engine::ProposalItem p{text_of(it["text"]), std::nullopt};
    // A null type stays unset, which mirrors to_json, so items survive the round trip unchanged.
    if (auto t = it.find("type"); t != it.end() && !t->is_null()) p.type = text_of(*t);
    out.push_back(std::move(p));
  }
  return out;
}

Json to_json(const std::vector<engine::ProposalItem>& items) {
  Json out = Json::array();
  for (const auto& it : items) {
    Json o{{"text", it.text}};
    o["type"] = it.type ? Json(*it.type) : Json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

Json redact_text(ModelState& model, std::u32string_view text, std::string_view mode,
                 const std::optional<Json>& items, const std::set<std::string>& skip,
                 const engine::ProgressFn& progress, const ItemsAmend& amend) {
  const bool fresh = !items.has_value();
  Json applied, skipped;
  if (fresh) {
    SkipSplit split = split_skipped(to_json(propose(model, text, progress)), skip);
    applied = std::move(split.items);
    skipped = std::move(split.skipped);
  } else {
    applied = clean_items(*items);
  }
  // Runs before the records are built, so the redaction, the reported items and the kept list all
  // see the amended set.
  if (amend) applied = amend(std::move(applied));
  engine::RawProposals raw{engine::ProposalRecord{to_items(applied)}};

  std::shared_ptr<engine::pseudonym::RecordingReplacer> recorder;
  engine::Replacer replace;
  // The spans are collected once beforehand because every value to remove must be known before the
  // first fake is chosen. In tag mode both recorder and replacer stay empty.
  if (mode == "pseudo") {
    // The fakes must never equal or contain a value being removed.
    recorder = engine::pseudonym::document_replacer(engine::collect_spans(raw, text).per_value);
    replace = engine::pseudonym::as_replacer(recorder);
  }
  engine::Redaction r = engine::apply_redaction(raw, text, replace);
  const std::vector<std::string> leaks = engine::surviving_values(r.per_value, r.text);
  // Values with counts 2, 0 and 1 give 2: the one never replaced is still listed under values. At
  // zero the gate is marked vacuous, since a pass then proves nothing.
  int n_redacted = 0;
  for (const auto& [value, rec] : r.per_value)
    if (rec.count > 0) ++n_redacted;

  Json out{{"kind", "text"},
           {"redacted", platform::to_utf8(r.text)},
           {"values", values_list(r.per_value)},
           {"dropped", r.dropped},
           {"items", applied},
           // The surviving-value check of a text always runs.
           {"gate", Json{{"ok", leaks.empty()}, {"ran", true}, {"leaks", leaks}, {"n_redacted", n_redacted},
                         {"vacuous", n_redacted == 0}}}};
  // Uses the amended items, so a skipped value that the amendment adds back is not reported as
  // kept.
  if (fresh) out["kept_by_setting"] = kept_list(skipped, applied);
  // Read only after apply_redaction, which is when the replacer has been used.
  if (recorder) {
    Json pairs = Json::object(), types = Json::object();
    for (const auto& [fake, real] : recorder->pairs()) pairs[fake] = real;
    for (const auto& [fake, type] : recorder->types()) types[fake] = type;
    out["pairs"] = std::move(pairs);
    out["types"] = std::move(types);
  }
  return out;
}

}  // namespace sidecar
