#pragma once
// The judgement between the detectors and span collection: is a proposal a
// person's value, or an ordinary word that a detector took for one?
//
// Span collection hides a kept value at every occurrence, which is right for
// a name or an identifier and ruins a copy for a word: one "your" proposed
// once takes every "your" of the letter. So fresh detection asks here, per
// proposal and with the text around it, before anything reaches collection:
//  - words that never name anyone (pronouns, function words, salutations and
//    closings, e-mail header and form labels) are cut off a proposal's ends,
//    and a proposal made only of them is dropped;
//  - a name made only of ordinary English words (weekdays and months
//    included: "Summer", "Grant", "Tuesday") is kept only where it stands as
//    a name: after a title, a greeting, a relation word or a name label, or
//    alone on a sign-off line;
//  - a value must have the shape of its type: an address a number or a
//    street word, a birth date digits and no money or recent-year look, a
//    phone number six digits, a username no commit hash, version or port;
//  - a statute ("Social Security Act 1991") is no name, organisation or
//    address.
// Values the user supplies are never judged: only detectors' proposals.
//
// Offsets are code points of the text. Every function is pure and may run on
// any thread.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/tagger.h"
#include "engine/types.h"

namespace engine {

// True when `word` (any case) is an ordinary English word of the shipped
// list (data/common_words.txt), a weekday or a month.
bool common_word(std::u32string_view word);

// True when `word` (any case) never names a person: pronouns, articles,
// prepositions, auxiliaries, salutations, closings, header and form labels.
bool never_name_word(std::u32string_view word);

// True when `word` (any case) names a country or a city known to the time
// zone database (ICU's exemplar cities) or an Australian capital.
bool place_name(std::u32string_view word);

// Builds the word lists now (about 0.1 s), so that the first request does
// not wait for them; every function above builds them on first use anyway.
void load_word_lists();

// The judgement of one located proposal: text[s, e) proposed as `type`.
// Returns the range and type to propose (narrowed by words cut off its ends,
// widened over a surname the detector left out, retyped where the value's
// shape says what it is) or nullopt when it is no value.
std::optional<SpanVerdict> judge_span(std::u32string_view text, std::size_t s, std::size_t e,
                                      std::string_view type);

// The judgement of a proposal known only by its text (a model's or a rule's
// item): the shape and word checks of judge_span without the context, so a
// value made only of ordinary words stays (its detector saw a context).
// Returns the text and type to propose or nullopt.
struct ValueVerdict {
  std::u32string value;
  std::string type;
};
std::optional<ValueVerdict> judge_value(std::u32string_view value, std::string_view type);

// `items` judged by judge_value, in order, with the text and type it gives.
std::vector<ProposalItem> judge_items(const std::vector<ProposalItem>& items);

}  // namespace engine
