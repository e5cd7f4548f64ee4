#include "engine/span_search.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace engine {

namespace {

// An Aho-Corasick automaton over a set of distinct, non-empty patterns.
// Characters that occur in no pattern share symbol 0 and reset the automaton,
// so its size depends only on the patterns.
class MultiPattern {
 public:
  explicit MultiPattern(const std::vector<std::u32string>& patterns) {
    // Symbols numbered in code-point order, and patterns inserted in sorted
    // order: each new pattern shares the path of its predecessor up to their
    // common prefix, and every node's children come out sorted by symbol.
    std::vector<char32_t> chars;
    for (const std::u32string& p : patterns) chars.insert(chars.end(), p.begin(), p.end());
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    for (char32_t c : chars) symbol_of(c, /*add=*/true);
    std::vector<std::uint32_t> sorted(patterns.size());
    for (std::uint32_t k = 0; k < sorted.size(); ++k) sorted[k] = k;
    std::sort(sorted.begin(), sorted.end(),
              [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; });

    struct Edge {
      std::uint32_t parent, sym, child;
    };
    std::vector<Edge> edges;
    std::vector<std::uint32_t> path(1, 0);  // the previous pattern's nodes by depth
    const std::u32string* prev = nullptr;
    nodes_.emplace_back();
    for (std::uint32_t k : sorted) {
      const std::u32string& p = patterns[k];
      std::size_t common = 0;
      if (prev)
        while (common < p.size() && common < prev->size() && p[common] == (*prev)[common]) ++common;
      path.resize(common + 1);
      for (std::size_t d = common; d < p.size(); ++d) {
        const auto fresh = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        edges.push_back({path.back(), symbol_of(p[d], false), fresh});
        path.push_back(fresh);
      }
      nodes_[path.back()].out = static_cast<std::int32_t>(k);
      prev = &p;
    }
    // Edges grouped by parent (a stable counting sort keeps them by symbol).
    for (const Edge& e : edges) ++nodes_[e.parent].edge_count;
    for (std::uint32_t n = 0, at = 0; n < nodes_.size(); ++n) {
      nodes_[n].first_edge = at;
      at += nodes_[n].edge_count;
    }
    edge_sym_.resize(edges.size());
    edge_to_.resize(edges.size());
    {
      std::vector<std::uint32_t> fill(nodes_.size(), 0);
      for (const Edge& e : edges) {
        const std::uint32_t at = nodes_[e.parent].first_edge + fill[e.parent]++;
        edge_sym_[at] = e.sym;
        edge_to_[at] = e.child;
      }
    }
    root_.assign(symbols_ + 1, 0);
    for (std::uint32_t e = 0; e < nodes_[0].edge_count; ++e) root_[edge_sym_[e]] = edge_to_[e];
    // Failure and output links, breadth first.
    std::deque<std::uint32_t> queue;
    std::vector<std::uint32_t> order;  // breadth first: a node's fail comes before it
    for (std::uint32_t e = 0; e < nodes_[0].edge_count; ++e) queue.push_back(edge_to_[e]);
    while (!queue.empty()) {
      const std::uint32_t n = queue.front();
      queue.pop_front();
      order.push_back(n);
      for (std::uint32_t e = nodes_[n].first_edge; e < nodes_[n].first_edge + nodes_[n].edge_count;
           ++e) {
        const std::uint32_t child = edge_to_[e], sym = edge_sym_[e];
        // The longest proper suffix of the child's string that is a prefix of
        // some pattern.
        std::uint32_t to = 0;
        for (std::uint32_t f = nodes_[n].fail; n != 0;) {
          if ((to = step(f, sym)) != kNone) break;
          to = 0;
          if (f == 0) break;
          f = nodes_[f].fail;
        }
        nodes_[child].fail = to;
        nodes_[child].dict = nodes_[to].out >= 0 ? to : nodes_[to].dict;
        queue.push_back(child);
      }
    }
    // Renumber breadth first, so the shallow nodes, where the walk spends
    // nearly all its time, come first and a node's fail comes before it.
    order.insert(order.begin(), 0);
    std::vector<std::uint32_t> id(nodes_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) id[order[i]] = i;
    std::vector<Node> nodes(nodes_.size());
    std::vector<std::uint32_t> esym, eto;
    esym.reserve(edge_sym_.size());
    eto.reserve(edge_to_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      Node x = nodes_[order[i]];
      for (std::uint32_t e = x.first_edge; e < x.first_edge + x.edge_count; ++e) {
        esym.push_back(edge_sym_[e]);
        eto.push_back(id[edge_to_[e]]);
      }
      x.first_edge = static_cast<std::uint32_t>(esym.size()) - x.edge_count;
      x.fail = id[x.fail];
      x.dict = id[x.dict];
      nodes[i] = x;
    }
    nodes_ = std::move(nodes);
    edge_sym_ = std::move(esym);
    edge_to_ = std::move(eto);
    // Full transition rows for the first nodes, within a small table (one
    // lookup per character there); deeper nodes walk their edges and fails.
    width_ = symbols_ + 1;
    rows_ = std::max<std::size_t>(1, std::min(nodes_.size(), kDenseMax / width_));
    dense_.reset(new std::uint32_t[rows_ * width_]);  // every row is written in full
    for (std::uint32_t sym = 0; sym < width_; ++sym) dense_[sym] = 0;
    for (std::uint32_t e = 0; e < nodes_[0].edge_count; ++e) dense_[edge_sym_[e]] = edge_to_[e];
    for (std::size_t n = 1; n < rows_; ++n) {
      std::uint32_t* row = &dense_[n * width_];
      const std::uint32_t* fail_row = &dense_[std::size_t{nodes_[n].fail} * width_];
      std::copy(fail_row, fail_row + width_, row);
      for (std::uint32_t e = nodes_[n].first_edge; e < nodes_[n].first_edge + nodes_[n].edge_count;
           ++e)
        row[edge_sym_[e]] = edge_to_[e];
    }
  }

  // Calls hit(pattern, last) for every occurrence of a pattern whose last
  // character is text[last], provided at_end(last) holds.
  template <class AtEnd, class Hit>
  void scan(std::u32string_view text, AtEnd at_end, Hit hit) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::uint32_t sym = lookup(text[i]);
      std::uint32_t next = kNone;
      while (node >= rows_ && (next = edge(node, sym)) == kNone) node = nodes_[node].fail;
      node = next != kNone ? next : dense_[std::size_t{node} * width_ + sym];
      if (node == 0 || !at_end(i)) continue;
      for (std::uint32_t m = nodes_[node].out >= 0 ? node : nodes_[node].dict; m != 0;
           m = nodes_[m].dict)
        hit(static_cast<std::size_t>(nodes_[m].out), i);
    }
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr char32_t kDirect = 0x3000;  // Latin, Greek, Cyrillic and more, by table
  static constexpr std::size_t kDenseMax = std::size_t{1} << 18;  // 1 MB of transitions

  struct Node {
    std::uint32_t fail = 0;
    std::uint32_t dict = 0;  // nearest proper suffix node that ends a pattern; 0 for none
    std::int32_t out = -1;   // the pattern ending here
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
  };

  std::uint32_t symbol_of(char32_t c, bool add) {
    if (c < kDirect) {
      if (direct_.empty()) direct_.assign(kDirect, 0);
      if (add && direct_[c] == 0) direct_[c] = ++symbols_;
      return direct_[c];
    }
    auto it = other_.find(c);
    if (it != other_.end()) return it->second;
    if (!add) return 0;
    return other_[c] = ++symbols_;
  }
  std::uint32_t lookup(char32_t c) const {
    if (c < kDirect) return direct_.empty() ? 0 : direct_[c];
    auto it = other_.find(c);
    return it == other_.end() ? 0 : it->second;
  }
  // The child of a node other than the root by `sym`, or kNone.
  std::uint32_t edge(std::uint32_t node, std::uint32_t sym) const {
    const Node& n = nodes_[node];
    auto b = edge_sym_.begin() + n.first_edge, e = b + n.edge_count;
    auto it = std::lower_bound(b, e, sym);
    return it != e && *it == sym ? edge_to_[it - edge_sym_.begin()] : kNone;
  }
  // The child of any node by `sym`, or kNone (while the automaton is built).
  std::uint32_t step(std::uint32_t node, std::uint32_t sym) const {
    if (node == 0) return root_[sym] ? root_[sym] : kNone;
    return edge(node, sym);
  }

  std::vector<std::uint32_t> direct_;
  std::unordered_map<char32_t, std::uint32_t> other_;
  std::uint32_t symbols_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> edge_sym_, edge_to_;
  std::vector<std::uint32_t> root_;  // root transitions by symbol, 0 for none
  std::uint32_t width_ = 1;
  std::size_t rows_ = 1;
  std::unique_ptr<std::uint32_t[]> dense_;  // node * width_ + symbol -> node, for node < rows_
};

bool overlaps_any(const std::vector<RawSpan>& sorted, RawSpan r) {
  // `sorted` holds non-overlapping spans in order, so their ends ascend too.
  auto it = std::upper_bound(sorted.begin(), sorted.end(), r.first,
                             [](std::size_t v, const RawSpan& s) { return v < s.second; });
  return it != sorted.end() && it->first < r.second;
}

// Distinct strings in first-seen order, and each input's index among them.
struct Distinct {
  std::vector<std::u32string> items;
  std::vector<std::size_t> index;
};
Distinct distinct(std::vector<std::u32string> all, bool skip_empty) {
  Distinct d;
  std::unordered_map<std::u32string, std::size_t> seen;
  for (std::u32string& s : all) {
    if (skip_empty && s.empty()) {
      d.index.push_back(SIZE_MAX);
      continue;
    }
    auto [it, fresh] = seen.emplace(s, d.items.size());
    if (fresh) d.items.push_back(std::move(s));
    d.index.push_back(it->second);
  }
  return d;
}

}  // namespace

std::vector<std::vector<RawSpan>> find_spans_many(const Normalized& doc,
                                                  const std::vector<std::u32string>& values,
                                                  std::optional<std::u32string_view> text) {
  const std::u32string& norm = doc.norm;
  const IdxMap& map = doc.map;
  if (map.starts.size() != norm.size() || (!map.ends.empty() && map.ends.size() != norm.size()))
    throw std::invalid_argument("index map does not fit the normalised text");
  std::vector<std::vector<RawSpan>> out(values.size());

  // Values that normalise alike are found alike.
  std::vector<std::u32string> normed;
  normed.reserve(values.size());
  for (const std::u32string& v : values) normed.push_back(normalized_value(v));
  const Distinct nv = distinct(std::move(normed), /*skip_empty=*/true);
  if (nv.items.empty()) return out;

  // Exact pass: occurrences in the normalised text that start and end on token
  // boundaries, taken left to right without overlap unless a guard rejects one.
  std::vector<std::vector<std::size_t>> starts(nv.items.size());
  {
    const MultiPattern ac(nv.items);
    ac.scan(
        norm, [&](std::size_t i) { return token_edge(norm, i + 1); },
        [&](std::size_t k, std::size_t last) {
          const std::size_t j = last + 1 - nv.items[k].size();
          if (token_edge(norm, j)) starts[k].push_back(j);
        });
  }
  std::vector<std::vector<RawSpan>> exact(nv.items.size());
  for (std::size_t k = 0; k < nv.items.size(); ++k) {
    const std::size_t len = nv.items[k].size();
    std::size_t next = 0;
    for (std::size_t j : starts[k]) {
      if (j < next) continue;
      RawSpan r = raw_span(map, j, j + len - 1);
      if (cuts_figure(text, r.first, r.second)) continue;
      exact[k].push_back(r);
      next = j + len;
    }
  }
  starts.clear();

  // Bridged pass over the flat form, for the values that get one.
  std::vector<std::vector<RawSpan>> bridged(nv.items.size());
  std::vector<std::u32string> flats;
  for (const std::u32string& v : nv.items) flats.push_back(bridged_eligible(v) ? flat_value(v) : U"");
  const Distinct fv = distinct(std::move(flats), /*skip_empty=*/true);
  if (!fv.items.empty()) {
    std::shared_ptr<const FlatForm> ff = flat_form(doc);
    const std::u32string& flat = ff->flat;
    const std::vector<std::size_t>& pos = ff->norm_pos;
    std::vector<std::vector<std::size_t>> fstarts(fv.items.size());
    const MultiPattern ac(fv.items);
    ac.scan(
        flat,
        [&](std::size_t i) {
          return token_edge(norm, pos[i] + 1);
        },
        [&](std::size_t q, std::size_t last) {
          const std::size_t f = last + 1 - fv.items[q].size();
          const std::size_t jn = pos[f];
          if (token_edge(norm, jn)) fstarts[q].push_back(f);
        });
    for (std::size_t k = 0; k < nv.items.size(); ++k) {
      const std::size_t q = fv.index[k];
      if (q == SIZE_MAX) continue;
      const std::size_t flen = fv.items[q].size();
      std::size_t next = 0;
      for (std::size_t f : fstarts[q]) {
        if (f < next) continue;
        RawSpan r = raw_span(map, pos[f], pos[f + flen - 1]);
        if (overlaps_any(exact[k], r)) continue;
        if (text) {
          const std::size_t e = std::min(r.second, text->size());
          const std::u32string_view raw =
              r.first < e ? text->substr(r.first, e - r.first) : std::u32string_view();
          if (cuts_figure(text, r.first, r.second) || is_money(raw)) continue;
        }
        bridged[k].push_back(r);
        next = f + flen;
      }
    }
  }

  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t k = nv.index[i];
    if (k == SIZE_MAX) continue;
    out[i] = exact[k];
    out[i].insert(out[i].end(), bridged[k].begin(), bridged[k].end());
  }
  if (doc.literal) {
    const std::vector<std::vector<RawSpan>> lit = find_spans_many(*doc.literal, values, text);
    for (std::size_t i = 0; i < values.size(); ++i) add_literal_spans(out[i], lit[i]);
  }
  return out;
}

}  // namespace engine
