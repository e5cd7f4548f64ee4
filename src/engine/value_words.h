#pragma once
// The word lists behind the judgement of proposals (value_judge.h). Every
// list is lower case, built on its first use and only read after, so the
// functions may run on any thread. Where each list comes from is said at its
// definition: SCOWL's ordinary words (data/common_words.txt), ICU's countries,
// languages and time zone cities, and short lists written here.
#include <string>
#include <unordered_set>

namespace engine::words {

using WordSet = std::unordered_set<std::u32string>;

const WordSet& common();
const WordSet& never_name();
const WordSet& titles();
const WordSet& roles();
const WordSet& name_cues();
const WordSet& closings();
const WordSet& street_words();
const WordSet& months();
const WordSet& date_words();
const WordSet& legal_forms();
const WordSet& places();
const WordSet& name_places();
const WordSet& word_names();
const WordSet& particles();
const WordSet& thoroughfares();
const WordSet& public_nouns();
const WordSet& clause_words();
const WordSet& states();
const WordSet& org_nouns();

}  // namespace engine::words
