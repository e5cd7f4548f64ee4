// bench-recall: the built-in tagger and the whole fresh-detection union on the
// held-out split of generated documents (models/tagger/heldout.jsonl: names,
// streets, suburbs and document kinds that training never saw).
//
// Recall of a bucket: the share of its gold values whose every letter and
// digit lies inside a detected span (punctuation such as the "+" of a phone
// number or a comma carries nothing, and span collection may leave it) (the tagger's spans, or the spans
// that span collection makes of the union's proposals). Precision: the share
// of detected non-space characters that lie inside some gold value, by the
// detector's bucket (tagger) or by redaction type (union). Leak rate: the
// share of distinct gold values of which some letter or digit survives
// redaction somewhere. Speed: wall time of the tagger (4 threads) and of the whole
// union on texts of 10 KB and 430 KB cut from the held-out documents, medians
// of 5 runs; linear growth: the tagger on 100,000 and 400,000 repetitions of
// one name. Load: reading the model file. Peak: resident memory at the end.
// With --show, every missed value goes to stderr.
// Output: one figure a line, 'name: value unit'.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/context_names.h"
#include "engine/detect.h"
#include "engine/ft/ft_labels.h"
#include "engine/matcher.h"
#include "engine/spans.h"
#include "engine/tagger.h"
#include "platform/unicode.h"

namespace {

bool counts(char32_t c) { return platform::is_letter(c) || platform::is_digit(c); }

struct Doc {
  std::u32string text;
  struct Gold {
    std::size_t s, e;
    std::string bucket;
  };
  std::vector<Gold> gold;
};

std::vector<Doc> read_docs(const std::string& path) {
  std::vector<Doc> out;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    const auto j = nlohmann::json::parse(line);
    Doc d{platform::to_u32(j["text"].get<std::string>()), {}};
    for (const auto& g : j["spans"]) d.gold.push_back({g[0], g[1], g[2]});
    out.push_back(std::move(d));
  }
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double median_ms(F&& f, int runs = 5) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(ms_since(t0));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

struct Tally {
  std::map<std::string, std::pair<int, int>> recall;        // bucket -> found, gold
  std::map<std::string, std::pair<long, long>> precision;  // label -> good chars, chars
};

// Adds one document: `covered` marks detected characters, `labelled` the
// detected ranges with their label (bucket or redaction type).
void tally(const Doc& d, const std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>>& labelled,
           Tally& t) {
  std::vector<bool> covered(d.text.size()), gold(d.text.size());
  for (const auto& [r, _] : labelled)
    for (std::size_t i = r.first; i < r.second; ++i) covered[i] = true;
  for (const auto& g : d.gold) {
    bool ok = true;
    for (std::size_t i = g.s; i < g.e; ++i) {
      gold[i] = true;
      ok = ok && (covered[i] || !counts(d.text[i]));
    }
    auto& r = t.recall[g.bucket];
    r.first += ok;
    r.second += 1;
  }
  for (const auto& [r, label] : labelled)
    for (std::size_t i = r.first; i < r.second; ++i) {
      if (platform::is_space(d.text[i])) continue;
      auto& p = t.precision[label];
      p.first += gold[i];
      p.second += 1;
    }
}

void print(const char* prefix, const Tally& t) {
  int found = 0, gold = 0;
  for (const auto& [b, r] : t.recall) {
    std::printf("%s_recall_%s: %.4f ratio\n", prefix, b.c_str(), double(r.first) / std::max(1, r.second));
    found += r.first;
    gold += r.second;
  }
  std::printf("%s_recall_all: %.4f ratio\n", prefix, double(found) / std::max(1, gold));
  long good = 0, all = 0;
  for (const auto& [b, p] : t.precision) {
    std::printf("%s_precision_%s: %.4f ratio\n", prefix, b.c_str(), double(p.first) / std::max(1L, p.second));
    good += p.first;
    all += p.second;
  }
  std::printf("%s_precision_all: %.4f ratio\n", prefix, double(good) / std::max(1L, all));
}

std::u32string cut(const std::vector<Doc>& docs, std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; i = (i + 1) % docs.size())
    out += platform::to_utf8(docs[i].text) + "\n\n";
  return platform::to_u32(out.substr(0, bytes));
}

}  // namespace

int main(int argc, char** argv) {
  // bench-recall [--show] [MODEL_DIR]: --show lists on stderr every gold value
  // the union leaves partly visible, with what span collection dropped.
  bool show = false;
  std::string models = std::string(SIDECAR_SOURCE_DIR) + "/models/tagger";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--show")
      show = true;
    else
      models = argv[i];
  }
  const auto t0 = std::chrono::steady_clock::now();
  const auto tagger = engine::Tagger::load(models + "/tagger.bin");
  std::printf("load_time: %.1f ms\n", ms_since(t0));
  const std::vector<Doc> docs = read_docs(models + "/heldout.jsonl");
  std::printf("heldout_docs: %zu count\n", docs.size());

  engine::Detectors union_detectors{engine::Student{}, tagger};
  Tally alone, all;
  std::set<std::string> values, leaked;
  for (const Doc& d : docs) {
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> a, u;
    for (const auto& sp : tagger->tag(d.text)) a.push_back({{sp.s, sp.e}, sp.bucket});
    tally(d, a, alone);

    const auto items = engine::fresh_items(union_detectors, d.text);
    const engine::RawProposals raw{engine::ProposalRecord{items}};
    const engine::Collected c = engine::collect_spans(raw, d.text);
    engine::forget_document();
    for (const auto& sp : c.spans) u.push_back({{sp.start, sp.end}, sp.type});
    tally(d, u, all);
    std::vector<bool> covered(d.text.size());
    for (const auto& sp : c.spans)
      for (std::size_t i = sp.start; i < sp.end; ++i) covered[i] = true;
    for (const auto& g : d.gold) {
      const std::string v = platform::to_utf8(d.text.substr(g.s, g.e - g.s));
      values.insert(v);
      bool miss = false;
      for (std::size_t i = g.s; i < g.e; ++i)
        if (!covered[i] && counts(d.text[i])) miss = true;
      if (!miss) continue;
      leaked.insert(v);
      if (!show) continue;
      std::string dropped;
      for (const std::string& x : c.dropped) {
        // "'value' (TYPE)" or a bare proposal text.
        const std::size_t paren = x.rfind(" (");
        std::string inner = paren != std::string::npos && x.size() > 2 ? x.substr(1, paren - 2) : x;
        if (inner.size() >= 2 && (v.find(inner) != std::string::npos || inner.find(v) != std::string::npos))
          dropped += " " + x;
      }
      std::fprintf(stderr, "miss %s %s;%s\n", g.bucket.c_str(), engine::quoted_form(v).c_str(),
                   dropped.empty() ? " dropped nothing" : (" dropped" + dropped).c_str());
    }
  }
  print("tagger", alone);
  print("union", all);
  std::printf("leak_rate: %.4f ratio\n", double(leaked.size()) / std::max<std::size_t>(1, values.size()));

  for (const auto& [name, size] : {std::pair{"10kb", std::size_t{10'000}}, std::pair{"430kb", std::size_t{430'000}}}) {
    const std::u32string text = cut(docs, size);
    std::printf("tagger_%s_4_threads: %.1f ms\n", name, median_ms([&] { tagger->tag(text, {}, 4); }));
    std::printf("tagger_%s_1_thread: %.1f ms\n", name, median_ms([&] { tagger->tag(text, {}, 1); }));
    std::printf("union_%s: %.1f ms\n", name, median_ms([&] {
      engine::fresh_items(union_detectors, text);
      engine::forget_document();
    }, 3));
  }
  for (int reps : {100'000, 400'000}) {
    std::u32string text;
    for (int i = 0; i < reps; ++i) text += U"Jan Kowalski ";
    std::printf("tagger_name_x%d: %.1f ms\n", reps, median_ms([&] { tagger->tag(text); }, 1));
  }
  // The context rules for names on texts made to make them backtrack.
  for (const auto& [name, unit] : {std::pair{"relation_words", U"husband "}, std::pair{"capitals", U"Call Ab "},
                                   std::pair{"relation_capitals", U"wife Ab Cd Ef Gh Ij "},
                                   std::pair{"contact_no_number", U"Call Ab Cd Ef on "},
                                   std::pair{"titles", U"Dr A. B. van der "}}) {
    std::u32string text;
    while (text.size() < 400'000) text += unit;
    std::printf("context_names_%s_400k: %.1f ms\n", name, median_ms([&] { engine::context_name_items(text); }, 1));
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak_rss: %.1f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
