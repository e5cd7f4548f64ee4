// bench-precision: what fresh detection hides that it should not, and what it
// still finds, through the whole union (tagger, nets, context rules,
// organisations, the judgement) and span collection, as the service runs it.
//
// Sets:
//  - handwritten (bench/data/precision_docs.jsonl): 36 short documents of as
//    many genres, written by hand for this benchmark, each with its personal
//    values and the strings that must survive (see bench/data/README.md);
//  - heldout (models/tagger/heldout.jsonl): generated documents on names,
//    streets, suburbs and kinds that training never saw; the strings that
//    must survive are found by rule outside the gold values: amounts, ordinary
//    dates, weekdays and months;
//  - prose: public text without personal values, the licence texts Debian
//    ships in /usr/share/common-licenses (each distinct text once);
//  - labelled (--conll FILE, optional): real text with PERSON labels in the
//    CoNLL form 'token<TAB>tag' (B-/I-person or B-/I-PER), blank lines
//    between sentences; only a training or development split may be used.
//
// Figures per set: ordinary words hidden (words with a letter outside every
// personal value, hidden in part or whole), keep strings destroyed, recall
// (values whose every letter and digit is hidden, at every occurrence) and
// precision (hidden non-space characters inside a value) per type, type
// accuracy (found values hidden under a type of their kind), words hidden per
// 10,000 on prose. --show prints the 20 most frequent wrongly hidden strings
// of each set on stderr (they are always printed for prose and handwritten);
// --detail every missed value and every wrongly hidden word with its span.
// Output: one figure a line, 'name: value unit'.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/detect.h"
#include "engine/ft/ft_labels.h"
#include "engine/matcher.h"
#include "engine/spans.h"
#include "engine/tagger.h"
#include "platform/unicode.h"

namespace {

using platform::is_digit;
using platform::is_letter;

bool counts(char32_t c) { return is_letter(c) || is_digit(c); }

struct Value {
  std::size_t s, e;
  std::string type;  // redaction type
};

struct Doc {
  std::u32string text;
  std::vector<Value> values;                        // every occurrence
  std::vector<std::pair<std::size_t, std::size_t>> keep;  // every occurrence
};

// The kind of a type, for type accuracy: a fake of the same kind is right.
std::string kind(const std::string& type) {
  static const std::map<std::string, std::string> k = {
      {"PERSON", "person"},          {"STREET_ADDRESS", "address"},   {"EMAIL", "email"},
      {"PHONE_NUMBER", "phone"},     {"DATE_OF_BIRTH", "date"},       {"ORGANIZATION", "org"},
      {"BANK_ACCOUNT", "financial"}, {"CREDIT_CARD", "financial"},    {"IBAN_OR_SWIFT", "financial"},
      {"USERNAME", "digital"},       {"IP_ADDRESS", "digital"},       {"URL", "digital"},
      {"MAC_ADDRESS", "digital"},    {"NATIONAL_ID", "identifier"},   {"TAX_FILE_NUMBER", "identifier"},
      {"MEDICARE_NUMBER", "identifier"}, {"PASSPORT_NUMBER", "identifier"},
      {"DRIVERS_LICENSE", "identifier"}, {"REFERENCE_NUMBER", "identifier"},
      {"VEHICLE_ID", "identifier"},  {"BUSINESS_NUMBER", "identifier"}, {"COMPANY_NUMBER", "identifier"},
      {"PII", "any"}};
  auto it = k.find(type);
  return it == k.end() ? "other" : it->second;
}

bool word_edge(const std::u32string& t, std::size_t i) { return i == 0 || i >= t.size() || !counts(t[i]) || !counts(t[i - 1]); }

// Every word-bounded occurrence of `v` in `t`.
std::vector<std::pair<std::size_t, std::size_t>> occurrences(const std::u32string& t, const std::u32string& v) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (v.empty()) return out;
  for (std::size_t p = t.find(v); p != std::u32string::npos; p = t.find(v, p + 1))
    if (word_edge(t, p) && word_edge(t, p + v.size())) out.push_back({p, p + v.size()});
  return out;
}

std::vector<Doc> read_handwritten(const std::string& path) {
  std::vector<Doc> out;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    Doc d{platform::to_u32(j["text"].get<std::string>()), {}, {}};
    for (const auto& v : j["values"])
      for (auto [s, e] : occurrences(d.text, platform::to_u32(v["text"].get<std::string>())))
        d.values.push_back({s, e, v["type"].get<std::string>()});
    for (const auto& k : j["keep"])
      for (auto r : occurrences(d.text, platform::to_u32(k.get<std::string>()))) d.keep.push_back(r);
    out.push_back(std::move(d));
  }
  return out;
}

// Amounts, ordinary dates (outside gold), weekdays and months: what a
// generated document holds that must stay.
std::vector<std::pair<std::size_t, std::size_t>> rule_keeps(const std::u32string& t) {
  static const std::set<std::u32string> words = {
      U"Monday", U"Tuesday", U"Wednesday", U"Thursday", U"Friday", U"Saturday", U"Sunday",
      U"January", U"February", U"March", U"April", U"June", U"July", U"August", U"September",
      U"October", U"November", U"December"};
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] == U'$' && i + 1 < t.size() && (is_digit(t[i + 1]) || t[i + 1] == U' ')) {
      std::size_t j = i + 1;
      while (j < t.size() && t[j] == U' ') ++j;
      const std::size_t d0 = j;
      while (j < t.size() && (is_digit(t[j]) || ((t[j] == U',' || t[j] == U'.') && j + 1 < t.size() && is_digit(t[j + 1])))) ++j;
      if (j > d0) out.push_back({i, j});
      i = std::max(j, i + 1);
      continue;
    }
    if (is_letter(t[i]) && word_edge(t, i)) {
      std::size_t j = i;
      while (j < t.size() && is_letter(t[j])) ++j;
      if (words.count(t.substr(i, j - i))) out.push_back({i, j});
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

std::vector<Doc> read_heldout(const std::string& path) {
  std::vector<Doc> out;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    const auto j = nlohmann::json::parse(line);
    Doc d{platform::to_u32(j["text"].get<std::string>()), {}, {}};
    for (const auto& g : j["spans"])
      d.values.push_back({g[0], g[1], engine::redact_type(g[2].get<std::string>()).value_or("PII")});
    for (auto r : rule_keeps(d.text)) {
      const bool in_value = std::any_of(d.values.begin(), d.values.end(),
                                        [&](const Value& v) { return r.first < v.e && v.s < r.second; });
      if (!in_value) d.keep.push_back(r);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Doc> read_prose(const std::string& dir) {
  std::vector<Doc> out;
  std::set<std::string> seen;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    if (!seen.insert(ss.str()).second) continue;  // GPL is GPL-3, and so on
    out.push_back({platform::to_u32(ss.str()), {}, {}});
  }
  return out;
}

// CoNLL: token TAB tag, blank line between sentences; sentences are joined
// with spaces into documents of about 50 sentences.
std::vector<Doc> read_conll(const std::string& path) {
  std::vector<Doc> out;
  std::ifstream f(path);
  Doc cur;
  int sentences = 0;
  std::size_t open = std::string::npos;
  const auto close = [&] {
    if (open != std::string::npos) cur.values.push_back({open, cur.text.size(), "PERSON"});
    open = std::string::npos;
  };
  for (std::string line; std::getline(f, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\t' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
      close();
      cur.text += U'\n';
      if (++sentences % 50 == 0) {
        out.push_back(std::move(cur));
        cur = Doc{};
      }
      continue;
    }
    const std::size_t tab = line.find_first_of("\t ");
    const std::string tok = line.substr(0, tab);
    const std::string tag = tab == std::string::npos ? "O" : line.substr(line.find_last_of("\t ") + 1);
    const bool person = tag.size() > 2 && (tag.substr(2) == "person" || tag.substr(2) == "PER" || tag.substr(2) == "PERSON");
    if (!person || tag[0] == 'B') close();
    if (!cur.text.empty() && cur.text.back() != U'\n') cur.text += U' ';
    if (person && open == std::string::npos) open = cur.text.size();
    cur.text += platform::to_u32(tok);
  }
  close();
  if (!cur.text.empty()) out.push_back(std::move(cur));
  return out;
}

struct Tally {
  long words = 0, words_hidden = 0;
  long keeps = 0, keeps_destroyed = 0;
  std::map<std::string, std::pair<int, int>> recall;      // type -> found, values
  std::map<std::string, std::pair<long, long>> precision;  // hidden type -> good chars, chars
  int typed = 0, typed_right = 0;
  std::map<std::string, int> wrong;  // wrongly hidden words
};

bool g_detail = false;  // --detail: every miss and every wrongly hidden word with its span

void run(const engine::Detectors& det, const Doc& d, Tally& t) {
  const auto items = engine::fresh_items(det, d.text);
  const engine::Collected c = engine::collect_spans(engine::RawProposals{engine::ProposalRecord{items}}, d.text);
  engine::forget_document();
  std::vector<int> hidden(d.text.size(), -1);  // span index per character
  for (std::size_t k = 0; k < c.spans.size(); ++k)
    for (std::size_t i = c.spans[k].start; i < c.spans[k].end; ++i) hidden[i] = static_cast<int>(k);
  std::vector<bool> gold(d.text.size());
  for (const Value& v : d.values)
    for (std::size_t i = v.s; i < v.e; ++i) gold[i] = true;
  // Words outside every value.
  for (std::size_t i = 0; i < d.text.size();) {
    if (!counts(d.text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < d.text.size() && (counts(d.text[j]) || d.text[j] == U'\'')) ++j;
    bool letter = false, in_gold = false, hid = false;
    for (std::size_t k = i; k < j; ++k) {
      letter = letter || is_letter(d.text[k]);
      in_gold = in_gold || gold[k];
      hid = hid || hidden[k] >= 0;
    }
    if (letter && !in_gold) {
      ++t.words;
      if (hid) {
        ++t.words_hidden;
        ++t.wrong[platform::to_utf8(d.text.substr(i, j - i))];
        if (g_detail) {
          int k = -1;
          for (std::size_t q = i; q < j && k < 0; ++q) k = hidden[q];
          std::fprintf(stderr, "hidden %s in %s (%s)\n", platform::to_utf8(d.text.substr(i, j - i)).c_str(),
                       engine::quoted_form(c.spans[static_cast<std::size_t>(k)].value).c_str(),
                       c.spans[static_cast<std::size_t>(k)].type.c_str());
        }
      }
    }
    i = j;
  }
  for (auto [s, e] : d.keep) {
    ++t.keeps;
    bool hit = false;
    for (std::size_t i = s; i < e; ++i) hit = hit || (hidden[i] >= 0 && counts(d.text[i]));
    t.keeps_destroyed += hit;
    if (g_detail && hit) std::fprintf(stderr, "destroyed %s\n", engine::quoted_form(platform::to_utf8(d.text.substr(s, e - s))).c_str());
  }
  // Recall by distinct value (all occurrences), type accuracy by occurrence.
  std::map<std::pair<std::u32string, std::string>, bool> found;
  for (const Value& v : d.values) {
    bool ok = true;
    std::map<std::string, int> types;
    for (std::size_t i = v.s; i < v.e; ++i) {
      if (!counts(d.text[i])) continue;
      if (hidden[i] < 0) ok = false;
      else ++types[c.spans[static_cast<std::size_t>(hidden[i])].type];
    }
    const auto key = std::pair{d.text.substr(v.s, v.e - v.s), v.type};
    auto [it, fresh] = found.emplace(key, ok);
    if (!fresh) it->second = it->second && ok;
    if (ok && !types.empty()) {
      const std::string got = std::max_element(types.begin(), types.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
      ++t.typed;
      t.typed_right += kind(got) == kind(v.type) || kind(v.type) == "any" || kind(got) == "any";
    }
  }
  for (const auto& [key, ok] : found) {
    if (g_detail && !ok)
      std::fprintf(stderr, "missed %s (%s)\n", engine::quoted_form(platform::to_utf8(key.first)).c_str(), key.second.c_str());
    auto& r = t.recall[key.second];
    r.first += ok;
    r.second += 1;
  }
  for (const auto& sp : c.spans)
    for (std::size_t i = sp.start; i < sp.end; ++i) {
      if (platform::is_space(d.text[i])) continue;
      auto& p = t.precision[sp.type];
      p.first += gold[i];
      p.second += 1;
    }
}

void print(const std::string& set, const Tally& t, bool labelled, bool show) {
  const char* n = set.c_str();
  std::printf("%s_words: %ld count\n", n, t.words);
  std::printf("%s_words_hidden: %.2f %%\n", n, 100.0 * double(t.words_hidden) / double(std::max(1L, t.words)));
  std::printf("%s_words_hidden_per_10k: %.1f count\n", n, 1e4 * double(t.words_hidden) / double(std::max(1L, t.words)));
  if (labelled) {
    if (t.keeps) std::printf("%s_keep_destroyed: %.2f %%\n", n, 100.0 * double(t.keeps_destroyed) / double(t.keeps));
    int found = 0, all = 0;
    for (const auto& [type, r] : t.recall) {
      std::printf("%s_recall_%s: %.4f ratio\n", n, type.c_str(), double(r.first) / std::max(1, r.second));
      found += r.first;
      all += r.second;
    }
    std::printf("%s_recall_all: %.4f ratio\n", n, double(found) / std::max(1, all));
    long good = 0, chars = 0;
    for (const auto& [type, p] : t.precision) {
      std::printf("%s_precision_%s: %.4f ratio\n", n, type.c_str(), double(p.first) / double(std::max(1L, p.second)));
      good += p.first;
      chars += p.second;
    }
    std::printf("%s_precision_all: %.4f ratio\n", n, double(good) / double(std::max(1L, chars)));
    std::printf("%s_type_accuracy: %.4f ratio\n", n, double(t.typed_right) / std::max(1, t.typed));
  }
  if (!show) return;
  std::vector<std::pair<int, std::string>> top;
  for (const auto& [w, k] : t.wrong) top.push_back({k, w});
  std::sort(top.begin(), top.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::fprintf(stderr, "%s: most often hidden outside values:", n);
  for (std::size_t i = 0; i < top.size() && i < 20; ++i) std::fprintf(stderr, " %s(%d)", top[i].second.c_str(), top[i].first);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  // bench-precision [--show] [--detail] [--conll FILE] [--models DIR]
  bool show = false;
  std::string conll, models = std::string(SIDECAR_SOURCE_DIR) + "/models/tagger";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--show") show = true;
    else if (a == "--detail") g_detail = true;
    else if (a == "--conll" && i + 1 < argc) conll = argv[++i];
    else if (a == "--models" && i + 1 < argc) models = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench-precision [--show] [--detail] [--conll FILE] [--models DIR]\n");
      return 1;
    }
  }
  const engine::Detectors det{engine::Student{}, engine::Tagger::load(models + "/tagger.bin")};
  const auto measure = [&](const std::string& name, const std::vector<Doc>& docs, bool labelled, bool top) {
    Tally t;
    if (g_detail) std::fprintf(stderr, "== %s\n", name.c_str());
    for (const Doc& d : docs) run(det, d, t);
    std::printf("%s_docs: %zu count\n", name.c_str(), docs.size());
    print(name, t, labelled, top);
  };
  measure("handwritten", read_handwritten(std::string(SIDECAR_SOURCE_DIR) + "/bench/data/precision_docs.jsonl"), true, true);
  measure("heldout", read_heldout(models + "/heldout.jsonl"), true, show);
  measure("prose", read_prose("/usr/share/common-licenses"), false, true);
  if (!conll.empty()) measure("labelled", read_conll(conll), true, show);
  return 0;
}
