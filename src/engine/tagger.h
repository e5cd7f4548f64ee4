#pragma once
// The built-in tagger: a small convolutional token tagger that ships with the
// engine (models/tagger/tagger.bin, trained by scripts/train-tagger) and
// proposes names, addresses, birth dates and the other personal values of the
// ten buckets without any model supplied from outside.
//
// A text is cut into tokens (runs of non-space characters, with separators
// such as ":" "," "|" as tokens of their own); each token gets a vector from
// its characters, a hashed embedding of its lower-cased form and of its shape,
// and the kind of white space around it; three dilated width-3 convolutions
// over the token sequence see 13 tokens each side; every token gets one label
// (outside, or begin/inside of a bucket), and runs of one bucket become spans.
// The rules of tokens and features are mirrored by train/tagger_text.py.
//
// Thread-safety: a loaded Tagger is immutable; tag() may run on any number of
// threads at once. Results do not depend on the number of threads.
#include <cstddef>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/types.h"

namespace engine {

// A tagger file that is missing, truncated or not what this engine expects.
class TaggerLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One token: a half-open range of code points of the text.
struct TaggerToken {
  std::size_t s = 0;
  std::size_t e = 0;
  bool operator==(const TaggerToken&) const = default;
};

// One tagged value: a code-point range and its bucket (PERSON, ADDRESS, ...).
struct TaggedSpan {
  std::size_t s = 0;
  std::size_t e = 0;
  std::string bucket;
  bool operator==(const TaggedSpan&) const = default;
};

// The tokens of `text`.
std::vector<TaggerToken> tagger_tokens(std::u32string_view text);

class Tagger {
 public:
  // Reads a tagger file. Throws TaggerLoadError.
  static std::shared_ptr<const Tagger> load(const std::string& path);
  ~Tagger();
  Tagger(const Tagger&) = delete;
  Tagger& operator=(const Tagger&) = delete;

  // Per-token labels (0 outside; 1 + 2b begins bucket b, 2 + 2b continues it)
  // and, when `logits` is given, the raw scores (labels() rows of
  // label_count()) before the outside margin is applied.
  // `progress` gets ("chunks", 0, N) and ("chunks", k, N) as blocks of tokens
  // finish, on the calling thread; whatever it throws passes through once the
  // worker threads have stopped. `threads` 0 means the tagger's default (4).
  std::vector<int> labels(std::u32string_view text, const std::vector<TaggerToken>& tokens,
                          const ProgressFn& progress = {}, int threads = 0,
                          std::vector<float>* logits = nullptr) const;

  // The spans of `text`, in text order.
  std::vector<TaggedSpan> tag(std::u32string_view text, const ProgressFn& progress = {},
                              int threads = 0) const;

  int label_count() const;
  const std::vector<std::string>& buckets() const;

  struct Weights;

 private:
  explicit Tagger(std::unique_ptr<Weights> w);
  std::unique_ptr<Weights> w_;
};

// Spans from per-token labels: a run of tokens of one bucket, a begin label
// starting a new one.
std::vector<TaggedSpan> decode_labels(const std::vector<TaggerToken>& tokens,
                                      const std::vector<int>& labels,
                                      const std::vector<std::string>& buckets);

// The tagger's proposal items for `text`: each span's text with its bucket's
// redaction type; a span that runs over several lines is also proposed line
// by line, since the lines of an address may stand apart elsewhere.
//
// `anchors` are ranges of `text` that other detectors propose (a card number
// the nets found): a tagged span that overlaps one only in part is widened to
// cover it, so that span collection, where the first of two equally long
// overlapping values keeps the stretch, never leaves part of it visible.
//
// `judge`, when given, decides for each span and each line of a span (after
// widening, before it is proposed) whether it is a value: it returns the range
// and type to propose, perhaps narrowed or retyped, or nullopt to drop it.
// `type` is the redaction type of the span's bucket; the verdict may retype it.
struct SpanVerdict {
  std::size_t s = 0;
  std::size_t e = 0;
  std::string type;
};
using SpanJudge =
    std::function<std::optional<SpanVerdict>(std::size_t s, std::size_t e, const std::string& type)>;
std::vector<ProposalItem> tagger_items(const Tagger& tagger, std::u32string_view text,
                                       const ProgressFn& progress = {},
                                       const std::vector<std::pair<std::size_t, std::size_t>>& anchors = {},
                                       const SpanJudge& judge = {});

// The shipped model: PII_TAGGER_PATH when set and non-empty; else the
// installed copy "<dir of the executable>/../share/sidecar/models/tagger/tagger.bin"
// when it exists; else the source tree's models/tagger/tagger.bin.
std::string default_tagger_path();

// False when PII_TAGGER is "0": the tagger is switched off.
bool tagger_enabled();

}  // namespace engine
