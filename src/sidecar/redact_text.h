#pragma once
// The text core: the standard proposal set, the user's "leave visible" setting,
// the cleaning of items sent back after review, and the redaction of one text
// with its report. POST /redact answers with redact_text's object as it is;
// the file driver uses the same core for Markdown and plain-text files.
//
// Thread-safety: every function may run on several threads at once; the model
// is used only under the model state's lock.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"
#include "sidecar/http.h"
#include "sidecar/model_state.h"

namespace sidecar {

inline constexpr std::string_view INTERNAL_MSG =
    "Quorvane couldn't finish this document safely, so nothing was saved. Your document never left "
    "this Mac. Try again \u2014 and if it keeps happening, try Black-out mode.";

// The standard proposal set of `text` (engine::fresh_items): the student
// model's items (over the text cleaned for it, under the model lock), the
// tagger's, then the nets and the organisation detector over the unchanged
// text, money composites expanded.
// Throws ModelNotReady with the load error (or "model still loading") when
// the model is not ready.
std::vector<engine::ProposalItem> propose(ModelState& model, std::u32string_view text,
                                          const engine::ProgressFn& progress = {});

// Sent-back items reduced to {text, type}: items without a usable text are
// dropped, a missing type becomes "OTHER", every other key goes.
Json clean_items(const Json& items);

// The upper-cased set of types to leave visible; null or [] gives none.
// Throws HttpError 422 "skip_types must be a short list of type names".
std::set<std::string> parse_skip(const Json& skip);

// Fresh proposals split by the skip set: (items to redact, skipped items in
// their cleaned form).
struct SkipSplit {
  Json items;
  Json skipped;
};
SkipSplit split_skipped(const Json& items, const std::set<std::string>& skip);

// The skipped entries whose text no redacted item claims, each text once.
Json kept_list(const Json& skipped, const Json& redacted_items);

// One {value, type, count} per entry of the per-value record, in its order.
Json values_list(const engine::PerValue& per_value);

// {"error": INTERNAL_MSG, "code": "internal", "detail": ...} for the failure
// being handled; call it only inside a catch block. The detail is
// "IntegrityError: <lines a->b>" or the failure kind's name, never a message
// that might hold a path.
Json internal_error();

// Proposal items (JSON) as the engine's records, and back.
std::vector<engine::ProposalItem> to_items(const Json& items);
Json to_json(const std::vector<engine::ProposalItem>& items);

// The caller's own changes to the items about to be redacted (values a user
// adds or keeps visible): cleaned {text, type} items in, the items to apply
// out. Applied after the skip split (fresh detection) or the cleaning (given
// items).
using ItemsAmend = std::function<Json(Json items)>;

// Redacts `text` in "tag" or "pseudo" mode. `items` absent means fresh
// detection (the model is needed; `skip` applies); present, a review re-run
// that applies exactly those items. `amend`, when given, changes the items to
// apply. Returns the report object: kind, redacted, values, dropped, items,
// gate, and kept_by_setting (fresh detection) or pairs and types ("pseudo"
// mode).
Json redact_text(ModelState& model, std::u32string_view text, std::string_view mode,
                 const std::optional<Json>& items, const std::set<std::string>& skip,
                 const engine::ProgressFn& progress = {}, const ItemsAmend& amend = {});

}  // namespace sidecar
