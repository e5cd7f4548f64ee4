#pragma once
// The detectors of fresh detection and their union. The built-in tagger is
// the default model; a student model runs beside it when one is given, and
// the structured-identifier nets, the context rules for names and the
// organisation detector always run.
//
// Thread-safety: load_detectors may run on any thread; fresh_items may run on
// several threads at once provided each passes the same `student_lock` (the
// student model is not reentrant; the tagger, nets and detector are).
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/ft/ft_infer.h"
#include "engine/tagger.h"
#include "engine/types.h"

namespace engine {

struct Detectors {
  Student student;                       // both handles null when no student model runs
  std::shared_ptr<const Tagger> tagger;  // null when PII_TAGGER=0
};

// True when a student model is asked for: FT_MODEL set and non-empty, or the
// packaged model directory present.
bool student_model_given();

// Loads what fresh detection runs: the student model when one is given or
// when the tagger is switched off (so that a missing model still fails as
// before), and the tagger unless PII_TAGGER is "0". A student model that
// fails to load fails the whole load (ModelLoadError); so does a tagger file
// that cannot be read (TaggerLoadError).
Detectors load_detectors();

// The proposal items of `text` in this order: the student model's (over
// clean_for_llm(text), under `student_lock` when given), the tagger's, the
// nets', the names known by their context (context_names.h), the
// organisation detector's (all over the unchanged text); money composites
// expanded. `progress` is passed to each model.
std::vector<ProposalItem> fresh_items(const Detectors& d, std::u32string_view text,
                                      const ProgressFn& progress = {},
                                      std::mutex* student_lock = nullptr);

}  // namespace engine
