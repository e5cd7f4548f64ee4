#include "engine/detect.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "engine/common.h"
#include "engine/context_names.h"
#include "engine/exact_find.h"
#include "engine/org_detect.h"
#include "engine/regex_nets.h"
#include "engine/spans.h"
#include "engine/value_judge.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace engine {

bool student_model_given() {
  if (!platform::env_or("FT_MODEL", "").empty()) return true;
  std::error_code ec;
  return std::filesystem::exists(default_model_dir(), ec);
}

Detectors load_detectors() {
  Detectors d;
  const bool tagger_on = tagger_enabled();
  if (student_model_given() || !tagger_on) d.student = load_student();
  if (tagger_on) d.tagger = Tagger::load(default_tagger_path());
  load_word_lists();  // here, on the loading thread, not in the first request
  return d;
}

std::vector<ProposalItem> fresh_items(const Detectors& d, std::u32string_view text,
                                      const ProgressFn& progress, std::mutex* student_lock) {
  // Every detector's proposals are judged before they reach span collection:
  // the tagger's where they stand (judge_span, with their context), the
  // others' by their text (judge_items).
  std::vector<ProposalItem> items;
  if (d.student.model && d.student.tok) {
    std::unique_lock<std::mutex> lk;
    if (student_lock) lk = std::unique_lock(*student_lock);
    items = judge_items(extract(*d.student.model, *d.student.tok, clean_for_llm(text), progress));
  }
  std::vector<ProposalItem> nets = net_items(text);
  // The tagger is immutable once loaded, so it runs outside the student's lock.
  if (d.tagger) {
    // Where the nets propose the very same text, their type is the better one;
    // where a tagged span overlaps a net value in part, it is widened over it.
    std::set<std::string> net_texts;
    std::vector<std::u32string> distinct;
    for (const ProposalItem& it : nets)
      if (net_texts.insert(it.text).second) distinct.push_back(platform::to_u32(it.text));
    std::vector<std::pair<std::size_t, std::size_t>> anchors = exact_occurrences(text, distinct);
    // A tagged address that covers part of a locality line ('PADDINGTON NSW'
    // of 'PADDINGTON NSW 2021') is widened over the whole line.
    for (const auto& r : locality_ranges(text)) anchors.push_back(r);
    const SpanJudge judge = [text](std::size_t s, std::size_t e, const std::string& type) {
      return judge_span(text, s, e, type);
    };
    for (auto& it : tagger_items(*d.tagger, text, progress, anchors, judge))
      if (!net_texts.count(it.text)) items.push_back(std::move(it));
  }
  std::vector<ProposalItem> others = std::move(nets);
  for (auto& it : context_name_items(text)) others.push_back(std::move(it));
  for (auto& it : org_items(text)) others.push_back(std::move(it));
  for (auto& it : judge_items(others)) items.push_back(std::move(it));
  return expand_money_composites(items);
}

}  // namespace engine
