#include "engine/tagger.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/ft/ft_labels.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace engine {
namespace {

constexpr char kMagic[8] = {'S', 'C', 'T', 'A', 'G', 'G', 'E', 'R'};
constexpr int kDefaultThreads = 4;
// Tokens per block of work; a block also reads its receptive field around it.
constexpr std::size_t kBlockTokens = 2048;
constexpr std::size_t kMaxToken = 64;
constexpr std::size_t kMaxChars = 16;
constexpr int kBow = 96, kEow = 97;

bool is_tagger_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_split(char32_t c) {
  constexpr std::u32string_view kSplit = U",;:()[]{}\"|=<>!?*";
  return kSplit.find(c) != std::u32string_view::npos;
}

bool is_edge(char32_t c) { return c == U'.' || c == U'\'' || c == U'`'; }

void push_edges(std::u32string_view text, std::size_t s, std::size_t e,
                std::vector<TaggerToken>& out) {
  while (s < e && is_edge(text[s])) {
    out.push_back({s, s + 1});
    ++s;
  }
  std::size_t trail_from = e;
  while (trail_from > s && is_edge(text[trail_from - 1])) --trail_from;
  for (std::size_t p = s; p < trail_from; p += kMaxToken)
    out.push_back({p, std::min(trail_from, p + kMaxToken)});
  for (std::size_t p = trail_from; p < e; ++p) out.push_back({p, p + 1});
}

std::uint32_t fnv(const std::uint32_t* v, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= v[i];
    h *= 16777619u;
  }
  return h;
}

int char_id(char32_t c) {
  if (c >= 33 && c <= 126) return static_cast<int>(c) - 31;
  if (c < 128) return 1;
  return 98 + static_cast<int>(c % 30);
}

std::uint32_t shape_class(char32_t c) {
  if (c >= U'A' && c <= U'Z') return 88;
  if (c >= U'a' && c <= U'z') return 120;
  if (c >= U'0' && c <= U'9') return 100;
  if (c >= 128) return 117;
  return c;
}

// 0: nothing between, 1: spaces, 2: one line break, 3: more.
int gap_class(std::u32string_view text, std::size_t s, std::size_t e) {
  if (s >= e) return 0;
  int nl = 0;
  for (std::size_t i = s; i < e; ++i) nl += text[i] == U'\n';
  return nl == 0 ? 1 : nl == 1 ? 2 : 3;
}

// out[o] = b[o] + sum_i wt[i][o] * in[i]; wt is the transposed weight
// (in x out), so the inner loop runs over contiguous outputs and vectorises
// without changing the order of any sum.
// Both are built twice, for AVX2 and for the baseline, and picked at load
// time; neither uses fused multiply-add, so both give the same bits.
__attribute__((target_clones("avx2", "default"))) void affine(const float* wt, const float* b,
                                                              const float* in, std::size_t n_in,
                                                              std::size_t n_out, float* out) {
  std::memcpy(out, b, n_out * sizeof(float));
  for (std::size_t i = 0; i < n_in; ++i) {
    const float a = in[i];
    if (a == 0.0f) continue;  // ReLU outputs and one-hot features are mostly zero
    const float* w = wt + i * n_out;
    for (std::size_t o = 0; o < n_out; ++o) out[o] += a * w[o];
  }
}

// affine() for `rows` inputs at once (in: rows x n_in, out: rows x n_out):
// each weight row is read once for all of them. Every output is summed in
// the same order as affine() would.
constexpr std::size_t kTile = 8;
__attribute__((target_clones("avx2", "default"))) void affine_rows(
    const float* wt, const float* b, const float* in, std::size_t rows, std::size_t n_in,
    std::size_t n_out, float* out) {
  for (std::size_t r = 0; r < rows; ++r) std::memcpy(out + r * n_out, b, n_out * sizeof(float));
  for (std::size_t i = 0; i < n_in; ++i) {
    const float* w = wt + i * n_out;
    for (std::size_t r = 0; r < rows; ++r) {
      const float a = in[r * n_in + i];
      if (a == 0.0f) continue;
      float* o_row = out + r * n_out;
      for (std::size_t o = 0; o < n_out; ++o) o_row[o] += a * w[o];
    }
  }
}

void relu(float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v[i] = v[i] > 0.0f ? v[i] : 0.0f;
}

}  // namespace

struct Tagger::Weights {
  int char_vocab = 0, char_dim = 0, char_filters = 0;
  int word_buckets = 0, word_dim = 0, shape_buckets = 0, shape_dim = 0;
  int dense = 0, hidden = 0, n_labels = 0;
  std::vector<int> dilations;
  std::vector<std::string> buckets;
  float o_bias = 0.0f;

  std::vector<float> char_emb, char_conv_t, char_conv_b, word_emb, shape_emb;
  // The character convolution's three taps applied to every character
  // embedding: char_taps[(k * char_vocab + id) * char_filters + o].
  std::vector<float> char_taps;
  std::vector<float> proj_t, proj_b, out_t, out_b;
  std::vector<std::vector<float>> conv_t, conv_b;

  int feature_dim() const { return char_filters + word_dim + shape_dim + dense; }
  std::size_t reach() const {
    std::size_t r = 0;
    for (int d : dilations) r += static_cast<std::size_t>(d);
    return r;
  }
};

std::vector<TaggerToken> tagger_tokens(std::u32string_view text) {
  std::vector<TaggerToken> out;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (is_tagger_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && !is_tagger_space(text[j])) ++j;
    std::size_t piece = i;
    for (std::size_t k = i; k < j; ++k) {
      if (!is_split(text[k])) continue;
      push_edges(text, piece, k, out);
      out.push_back({k, k + 1});
      piece = k + 1;
    }
    push_edges(text, piece, j, out);
    i = j;
  }
  return out;
}

namespace {

// Caps of the sizes a tagger file may declare (the shipped one is far below
// each): character embedding and filters, word and shape embeddings, hidden
// width, and the number of dilated layers.
constexpr int kMaxCharDim = 64;
constexpr int kMaxCharFilters = 256;
constexpr int kMaxEmbeddingDim = 512;
constexpr int kMaxHidden = 1024;
constexpr std::size_t kMaxLayers = 16;

std::vector<float> read_tensor(const nlohmann::json& header, const std::string& name,
                               const std::vector<std::size_t>& shape, const std::string& data) {
  for (const auto& t : header.at("tensors")) {
    if (t.at("name").get<std::string>() != name) continue;
    std::vector<std::size_t> got = t.at("shape").get<std::vector<std::size_t>>();
    if (got != shape) throw TaggerLoadError("tagger tensor " + name + " has an unexpected shape");
    std::size_t count = 1;
    for (std::size_t d : shape) count *= d;
    const std::size_t off = t.at("offset").get<std::size_t>();
    if (off > data.size() || count * 4 > data.size() - off)
      throw TaggerLoadError("tagger file is truncated at " + name);
    if (count == 0) throw TaggerLoadError("tagger tensor " + name + " is empty");
    std::vector<float> v(count);
    static_assert(sizeof(float) == 4);
    std::memcpy(v.data(), data.data() + off, count * 4);  // the file is little-endian, as is this host
    // An infinity or NaN spreads through every sum it enters and nothing
    // scores any more: the file is refused instead of tagging nothing.
    for (float x : v)
      if (!std::isfinite(x)) throw TaggerLoadError("tagger tensor " + name + " holds a value that is not finite");
    return v;
  }
  throw TaggerLoadError("tagger file lacks " + name);
}

// A torch Linear weight (out x in) as in x out.
std::vector<float> transposed(const std::vector<float>& w, std::size_t out, std::size_t in) {
  std::vector<float> t(w.size());
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t i = 0; i < in; ++i) t[i * out + o] = w[o * in + i];
  return t;
}

}  // namespace

std::shared_ptr<const Tagger> Tagger::load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw TaggerLoadError("cannot open the tagger file");
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 16 || std::memcmp(bytes.data(), kMagic, 8) != 0)
    throw TaggerLoadError("not a tagger file");
  std::uint32_t version = 0, hlen = 0;
  std::memcpy(&version, bytes.data() + 8, 4);
  std::memcpy(&hlen, bytes.data() + 12, 4);
  if (version != 1) throw TaggerLoadError("unsupported tagger file version");
  if (hlen > bytes.size() - 16) throw TaggerLoadError("tagger file is truncated");
  auto w = std::make_unique<Weights>();
  try {
    const nlohmann::json h = nlohmann::json::parse(bytes.substr(16, hlen));
    std::size_t start = 16 + hlen;
    start += (16 - start % 16) % 16;
    const std::string data = start <= bytes.size() ? bytes.substr(start) : std::string();
    w->char_vocab = h.at("char_vocab");
    w->char_dim = h.at("char_dim");
    w->char_filters = h.at("char_filters");
    w->word_buckets = h.at("word_buckets");
    w->word_dim = h.at("word_dim");
    w->shape_buckets = h.at("shape_buckets");
    w->shape_dim = h.at("shape_dim");
    w->dense = h.at("dense");
    w->hidden = h.at("hidden");
    w->n_labels = h.at("labels");
    w->dilations = h.at("dilations").get<std::vector<int>>();
    w->buckets = h.at("buckets").get<std::vector<std::string>>();
    w->o_bias = h.at("o_bias").get<float>();
    if (w->char_vocab != 128 || w->dense != 8 || w->word_buckets != (1 << 15) ||
        w->shape_buckets != (1 << 10) || w->n_labels != 1 + 2 * static_cast<int>(w->buckets.size()))
      throw TaggerLoadError("tagger file does not match this engine's features");
    // A file may come from anywhere: every size is capped before anything is
    // allocated, so a hostile header can neither reach a zero-length copy nor
    // make inference crawl through thousands of layers.
    const auto in_range = [](int v, int hi) { return v >= 1 && v <= hi; };
    if (!in_range(w->char_dim, kMaxCharDim) || !in_range(w->char_filters, kMaxCharFilters) ||
        !in_range(w->word_dim, kMaxEmbeddingDim) || !in_range(w->shape_dim, kMaxEmbeddingDim) ||
        !in_range(w->hidden, kMaxHidden))
      throw TaggerLoadError("tagger layer size out of range");
    if (w->dilations.empty() || w->dilations.size() > kMaxLayers)
      throw TaggerLoadError("tagger has " + std::to_string(w->dilations.size()) + " layers (1 to " +
                            std::to_string(kMaxLayers) + " allowed)");
    for (int d : w->dilations)
      if (d <= 0 || d > 64) throw TaggerLoadError("tagger dilation out of range");
    if (!std::isfinite(w->o_bias)) throw TaggerLoadError("tagger o_bias is not a finite number");
    const auto z = [](int v) { return static_cast<std::size_t>(v); };
    const std::size_t cd = z(w->char_dim), cf = z(w->char_filters), hd = z(w->hidden);
    w->char_emb = read_tensor(h, "char_emb.weight", {z(w->char_vocab), cd}, data);
    w->char_conv_t = transposed(read_tensor(h, "char_conv.weight", {cf, 3 * cd}, data), cf, 3 * cd);
    w->char_conv_b = read_tensor(h, "char_conv.bias", {cf}, data);
    if (cf > 256 || cd > 64) throw TaggerLoadError("tagger character layer too wide");
    const std::size_t cv = z(w->char_vocab);
    w->char_taps.assign(3 * cv * cf, 0.0f);
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t id = 0; id < cv; ++id)
        for (std::size_t i = 0; i < cd; ++i) {
          const float a = w->char_emb[id * cd + i];
          for (std::size_t o = 0; o < cf; ++o)
            w->char_taps[(k * cv + id) * cf + o] += a * w->char_conv_t[(k * cd + i) * cf + o];
        }
    w->word_emb = read_tensor(h, "word_emb.weight", {z(w->word_buckets), z(w->word_dim)}, data);
    w->shape_emb = read_tensor(h, "shape_emb.weight", {z(w->shape_buckets), z(w->shape_dim)}, data);
    const std::size_t fd = z(w->feature_dim());
    w->proj_t = transposed(read_tensor(h, "proj.weight", {hd, fd}, data), hd, fd);
    w->proj_b = read_tensor(h, "proj.bias", {hd}, data);
    for (std::size_t i = 0; i < w->dilations.size(); ++i) {
      const std::string n = "convs." + std::to_string(i);
      w->conv_t.push_back(transposed(read_tensor(h, n + ".weight", {hd, 3 * hd}, data), hd, 3 * hd));
      w->conv_b.push_back(read_tensor(h, n + ".bias", {hd}, data));
    }
    const std::size_t nl = z(w->n_labels);
    w->out_t = transposed(read_tensor(h, "out.weight", {nl, hd}, data), nl, hd);
    w->out_b = read_tensor(h, "out.bias", {nl}, data);
  } catch (const TaggerLoadError&) {
    throw;
  } catch (const std::exception& e) {
    throw TaggerLoadError(std::string("malformed tagger file: ") + e.what());
  }
  return std::shared_ptr<const Tagger>(new Tagger(std::move(w)));
}

Tagger::Tagger(std::unique_ptr<Weights> w) : w_(std::move(w)) {}
Tagger::~Tagger() = default;

int Tagger::label_count() const { return w_->n_labels; }
const std::vector<std::string>& Tagger::buckets() const { return w_->buckets; }

namespace {

// The first feature layer of one token: char convolution max-pooled, word
// and shape embeddings, white-space classes; then the projection with ReLU.
void token_vector(const Tagger::Weights& w, std::u32string_view text,
                  const std::vector<TaggerToken>& toks, std::size_t t, float* x, float* h) {
  const TaggerToken tok = toks[t];
  const std::u32string_view s = text.substr(tok.s, tok.e - tok.s);
  // Character ids with begin and end marks; long tokens keep both ends.
  int ids[kMaxChars + 2];
  std::size_t n = 0;
  ids[n++] = kBow;
  if (s.size() > kMaxChars) {
    for (std::size_t i = 0; i < kMaxChars / 2; ++i) ids[n++] = char_id(s[i]);
    for (std::size_t i = s.size() - kMaxChars / 2; i < s.size(); ++i) ids[n++] = char_id(s[i]);
  } else {
    for (char32_t c : s) ids[n++] = char_id(c);
  }
  ids[n++] = kEow;

  // The width-3 character convolution as the sum of its three taps (ids
  // beyond the token are zero padding), ReLU, max-pooled over positions.
  const std::size_t cf = static_cast<std::size_t>(w.char_filters);
  const std::size_t cv = static_cast<std::size_t>(w.char_vocab);
  float conv[256];
  float* pooled = x;
  std::fill(pooled, pooled + cf, 0.0f);  // ReLU outputs are >= 0, so 0 is a neutral start
  for (std::size_t p = 0; p < n; ++p) {
    std::memcpy(conv, w.char_conv_b.data(), cf * sizeof(float));
    for (int k = 0; k < 3; ++k) {
      const long q = static_cast<long>(p) + k - 1;
      if (q < 0 || q >= static_cast<long>(n)) continue;
      const float* tap = w.char_taps.data() + (static_cast<std::size_t>(k) * cv + static_cast<std::size_t>(ids[q])) * cf;
      for (std::size_t o = 0; o < cf; ++o) conv[o] += tap[o];
    }
    for (std::size_t o = 0; o < cf; ++o) pooled[o] = std::max(pooled[o], conv[o]);
  }

  // Lower-cased (ASCII only) and shape hashes.
  std::uint32_t buf[kMaxToken];
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    buf[i] = (c >= U'A' && c <= U'Z') ? c + 32 : c;
  }
  const std::size_t wid = fnv(buf, s.size()) % static_cast<std::uint32_t>(w.word_buckets);
  std::size_t m = 0;
  for (char32_t c : s) {
    const std::uint32_t sc = shape_class(c);
    if (m == 0 || buf[m - 1] != sc) buf[m++] = sc;
  }
  const std::size_t sid = fnv(buf, m) % static_cast<std::uint32_t>(w.shape_buckets);
  float* xw = x + cf;
  const std::size_t wd = static_cast<std::size_t>(w.word_dim);
  std::copy(w.word_emb.begin() + wid * wd, w.word_emb.begin() + (wid + 1) * wd, xw);
  float* xs = xw + wd;
  const std::size_t sd = static_cast<std::size_t>(w.shape_dim);
  std::copy(w.shape_emb.begin() + sid * sd, w.shape_emb.begin() + (sid + 1) * sd, xs);
  float* xd = xs + sd;
  std::fill(xd, xd + w.dense, 0.0f);
  const std::size_t ps = t > 0 ? toks[t - 1].e : 0;
  const std::size_t ne = t + 1 < toks.size() ? toks[t + 1].s : text.size();
  xd[gap_class(text, ps, tok.s)] = 1.0f;
  xd[4 + gap_class(text, tok.e, ne)] = 1.0f;

  const std::size_t hd = static_cast<std::size_t>(w.hidden);
  affine(w.proj_t.data(), w.proj_b.data(), x, static_cast<std::size_t>(w.feature_dim()), hd, h);
  relu(h, hd);
}

// Labels (and, when `logits` is not null, the scores) of tokens [a, b),
// reading tokens [a - reach, b + reach) clipped to the text: exactly what the
// whole sequence at once would give.
void run_block(const Tagger::Weights& w, std::u32string_view text,
               const std::vector<TaggerToken>& toks, std::size_t a, std::size_t b, int* labels,
               float* logits) {
  const std::size_t reach = w.reach();
  const std::size_t lo = a >= reach ? a - reach : 0;
  const std::size_t hi = std::min(toks.size(), b + reach);
  const std::size_t n = hi - lo, hd = static_cast<std::size_t>(w.hidden);
  std::vector<float> h(n * hd), next(n * hd), x(static_cast<std::size_t>(w.feature_dim()));
  for (std::size_t t = lo; t < hi; ++t) token_vector(w, text, toks, t, x.data(), &h[(t - lo) * hd]);
  std::vector<float> win(kTile * 3 * hd), y(kTile * hd);
  for (std::size_t l = 0; l < w.dilations.size(); ++l) {
    const std::size_t d = static_cast<std::size_t>(w.dilations[l]);
    for (std::size_t i0 = 0; i0 < n; i0 += kTile) {
      const std::size_t rows = std::min(kTile, n - i0);
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t i = i0 + r;
        // Beyond the text the sequence is zeros; beyond the block's window
        // the values are wrong but never reach tokens [a, b).
        for (std::size_t k = 0; k < 3; ++k) {
          float* dst = win.data() + (r * 3 + k) * hd;
          const bool before = k == 0, after = k == 2;
          if ((before && i < d) || (after && i + d >= n)) {
            std::fill(dst, dst + hd, 0.0f);
          } else {
            const std::size_t src = before ? i - d : after ? i + d : i;
            std::copy(&h[src * hd], &h[src * hd] + hd, dst);
          }
        }
      }
      affine_rows(w.conv_t[l].data(), w.conv_b[l].data(), win.data(), rows, 3 * hd, hd, y.data());
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t o = 0; o < hd; ++o) {
          const float v = y[r * hd + o];
          next[(i0 + r) * hd + o] = h[(i0 + r) * hd + o] + (v > 0.0f ? v : 0.0f);
        }
    }
    h.swap(next);
  }
  const std::size_t nl = static_cast<std::size_t>(w.n_labels);
  std::vector<float> row(nl);
  for (std::size_t t = a; t < b; ++t) {
    affine(w.out_t.data(), w.out_b.data(), &h[(t - lo) * hd], hd, nl, row.data());
    if (logits) std::copy(row.begin(), row.end(), logits + (t - a) * nl);
    // The outside label's margin trades precision for recall.
    float best = row[0] - w.o_bias;
    int arg = 0;
    for (std::size_t c = 1; c < nl; ++c)
      if (row[c] > best) {
        best = row[c];
        arg = static_cast<int>(c);
      }
    labels[t - a] = arg;
  }
}

}  // namespace

std::vector<int> Tagger::labels(std::u32string_view text, const std::vector<TaggerToken>& tokens,
                                const ProgressFn& progress, int threads,
                                std::vector<float>* logits_out) const {
  const std::size_t n = tokens.size();
  const std::size_t nl = static_cast<std::size_t>(w_->n_labels);
  const std::size_t blocks = (n + kBlockTokens - 1) / kBlockTokens;
  const std::size_t workers =
      static_cast<std::size_t>(std::max(1, threads > 0 ? threads : kDefaultThreads));
  std::vector<int> labels(n, 0);
  std::vector<float> logits(logits_out ? n * nl : 0);
  if (progress && blocks > 0) progress("chunks", 0, static_cast<int>(blocks));
  // Blocks run in waves of `workers`; the progress callback runs between waves
  // on this thread, so a throwing callback finds no worker still running.
  for (std::size_t first = 0; first < blocks; first += workers) {
    const std::size_t last = std::min(blocks, first + workers);
    std::vector<std::exception_ptr> errors(last - first);
    const auto work = [&](std::size_t k) {
      try {
        const std::size_t a = k * kBlockTokens, b = std::min(n, a + kBlockTokens);
        run_block(*w_, text, tokens, a, b, labels.data() + a,
                  logits_out ? logits.data() + a * nl : nullptr);
      } catch (...) {
        errors[k - first] = std::current_exception();
      }
    };
    std::vector<std::thread> pool;
    for (std::size_t k = first + 1; k < last; ++k) {
      try {
        pool.emplace_back(work, k);
      } catch (const std::system_error&) {
        work(k);  // no thread to be had: do it here
      }
    }
    work(first);
    for (auto& t : pool) t.join();
    for (auto& e : errors)
      if (e) std::rethrow_exception(e);
    if (progress) progress("chunks", static_cast<int>(last), static_cast<int>(blocks));
  }
  if (logits_out) *logits_out = std::move(logits);
  return labels;
}

std::vector<TaggedSpan> decode_labels(const std::vector<TaggerToken>& tokens,
                                      const std::vector<int>& labels,
                                      const std::vector<std::string>& buckets) {
  std::vector<TaggedSpan> out;
  int cur = -1;  // bucket of the open span, -1 when none
  for (std::size_t i = 0; i < tokens.size() && i < labels.size(); ++i) {
    const int lab = labels[i];
    if (lab <= 0 || static_cast<std::size_t>((lab - 1) / 2) >= buckets.size()) {
      cur = -1;
      continue;
    }
    const int b = (lab - 1) / 2;
    const bool begin = (lab - 1) % 2 == 0;
    if (cur == b && !begin) {
      out.back().e = tokens[i].e;
    } else {
      out.push_back({tokens[i].s, tokens[i].e, buckets[static_cast<std::size_t>(b)]});
      cur = b;
    }
  }
  return out;
}

std::vector<TaggedSpan> Tagger::tag(std::u32string_view text, const ProgressFn& progress,
                                    int threads) const {
  const std::vector<TaggerToken> toks = tagger_tokens(text);
  return decode_labels(toks, labels(text, toks, progress, threads), w_->buckets);
}

namespace {

// The label of an identifier on a form, which the tagger sometimes takes for
// a value ('(TFN)' as an e-mail, 'HIN' as a username): every occurrence of
// the label would go, and a fake e-mail would stand in its place.
bool identifier_label(std::u32string_view v) {
  static const std::set<std::u32string> kLabels = {
      U"tfn", U"abn", U"acn", U"arbn", U"bsb", U"hin", U"srn", U"crn", U"dob", U"pin",
      U"tin", U"ssn", U"usi", U"iban", U"bic", U"swift", U"tfn/abn", U"abn/tfn"};
  return v.size() <= 8 && kLabels.count(platform::lower(v));
}

}  // namespace

std::vector<ProposalItem> tagger_items(const Tagger& tagger, std::u32string_view text,
                                       const ProgressFn& progress,
                                       const std::vector<std::pair<std::size_t, std::size_t>>& anchors,
                                       const SpanJudge& judge) {
  std::vector<ProposalItem> out;
  std::set<std::pair<std::string, std::string>> seen;
  const auto add = [&](std::u32string_view v, const std::string& type) {
    v = platform::trim(v);
    if (v.empty()) return;
    std::string s = platform::to_utf8(v);
    if (seen.insert({s, type}).second) out.push_back({std::move(s), type});
  };
  // Anchors that overlap one another widen a span together, so they are
  // merged first; the merged ranges are disjoint and ascend in both ends, and
  // each span is widened in one pass from the first range that reaches past
  // its start (asking every anchor for every span cost spans x anchors).
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  {
    std::vector<std::pair<std::size_t, std::size_t>> sorted;
    for (const auto& r : anchors)
      if (r.first < r.second) sorted.push_back(r);
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [a, b] : sorted) {
      if (!merged.empty() && a < merged.back().second) merged.back().second = std::max(merged.back().second, b);
      else merged.push_back({a, b});
    }
  }
  const auto add_span = [&](std::size_t s, std::size_t e, const std::string& bucket) {
    auto it = std::upper_bound(merged.begin(), merged.end(), s,
                               [](std::size_t v, const std::pair<std::size_t, std::size_t>& r) { return v < r.second; });
    for (; it != merged.end() && it->first < e; ++it) {
      s = std::min(s, it->first);
      e = std::max(e, it->second);
    }
    const std::string type = redact_type(bucket).value_or("PII");
    // What the judge keeps of text[a, b), proposed; nothing when it says no.
    const auto propose = [&](std::size_t a, std::size_t b) {
      if (!judge) return add(text.substr(a, b - a), type);
      if (const auto v = judge(a, b, type)) add(text.substr(v->s, v->e - v->s), v->type);
    };
    // A span over a table's column gap (a tab, or three spaces) is also
    // proposed cell by cell: 'J. Adebayo-Whitmore     B. Chatterjee'.
    const auto wide_gap = [&](std::size_t i) {
      return text[i] == U'\t' || (i + 2 < e && text[i] == U' ' && text[i + 1] == U' ' && text[i + 2] == U' ');
    };
    bool cells = false;
    for (std::size_t i = s; i < e && !cells; ++i) cells = wide_gap(i);
    if (cells) {
      for (std::size_t a = s; a < e;) {
        while (a < e && platform::is_space(text[a])) ++a;
        std::size_t b = a;
        while (b < e && text[b] != U'\n' && !wide_gap(b)) ++b;
        if (b > a) propose(a, b);
        a = b + 1;
      }
    }
    propose(s, e);
    const std::u32string_view v = text.substr(s, e - s);
    if (v.find(U'\n') == std::u32string_view::npos) return;
    for (std::size_t p = 0; p <= v.size();) {
      const std::size_t q = std::min(v.find(U'\n', p), v.size());
      const std::u32string_view line = v.substr(p, q - p);
      const std::u32string_view trimmed = platform::trim(line);
      // The lower-case rest of a hyphenated word ('ola' of 'Jaakk-' / 'ola')
      // is no value of its own: alone it would match the common word 'man'.
      const bool tail = p >= 3 && v[p - 2] == U'-' && platform::is_letter(v[p - 3]) && !trimmed.empty() &&
                        platform::is_lower(trimmed[0]);
      if (!tail && !trimmed.empty()) {
        const std::size_t a = s + p + static_cast<std::size_t>(trimmed.data() - line.data());
        propose(a, a + trimmed.size());
      }
      p = q + 1;
    }
  };
  // A span runs from its first letter or digit to its last: the tagger
  // sometimes takes a label's bracket or colon into a value ("(", ")
  // 152 350 866"), and a value with a bracket inside is matched and spliced
  // over it, so the bracket would vanish from the copy ("(TFN [NATIONAL_ID]").
  // A span of punctuation alone is no value.
  std::vector<TaggedSpan> spans;
  for (TaggedSpan sp : tagger.tag(text, progress)) {
    const auto counts = [&](std::size_t i) { return platform::is_letter(text[i]) || platform::is_digit(text[i]); };
    // A word hyphenated at the end of a line ('Ama Jaakk-' / 'ola') goes on
    // with the lower-case rest on the next line, which the tagger leaves out.
    if (sp.e >= 2 && sp.e < text.size() && text[sp.e - 1] == U'-' && counts(sp.e - 2) && text[sp.e] == U'\n') {
      std::size_t e = sp.e + 1;
      while (e < text.size() && (text[e] == U' ' || text[e] == U'\t')) ++e;
      const std::size_t rest = e;
      while (e < text.size() && platform::is_lower(text[e])) ++e;
      if (e > rest) sp.e = e;
    }
    while (sp.s < sp.e && !counts(sp.s)) ++sp.s;
    while (sp.e > sp.s && !counts(sp.e - 1)) --sp.e;
    if (sp.s < sp.e && !identifier_label(text.substr(sp.s, sp.e - sp.s))) spans.push_back(std::move(sp));
  }
  for (const TaggedSpan& sp : spans) add_span(sp.s, sp.e, sp.bucket);
  // Neighbouring spans of different buckets with at most one space between
  // them are most often one value whose tokens the tagger typed apart ("19"
  // "Mar 1971"); they are also proposed as one, under the bucket that covers
  // most of it. A wider gap separates columns of a form, not parts of a value.
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t j = i + 1;
    while (j < spans.size() && spans[j].s >= spans[j - 1].e && spans[j].s - spans[j - 1].e <= 1 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(spans[j - 1].e),
                       text.begin() + static_cast<std::ptrdiff_t>(spans[j].s),
                       [](char32_t c) { return c == U' ' || c == U'\t'; }))
      ++j;
    if (j - i > 1) {
      std::map<std::string, std::size_t> width;
      for (std::size_t k = i; k < j; ++k) width[spans[k].bucket] += spans[k].e - spans[k].s;
      const auto best = std::max_element(width.begin(), width.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      add_span(spans[i].s, spans[j - 1].e, best->first);
    }
    i = j;
  }
  return out;
}

std::string default_tagger_path() {
  namespace fs = std::filesystem;
  const std::string given = platform::env_or("PII_TAGGER_PATH", "");
  if (!given.empty()) return given;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed =
        (exe.parent_path() / ".." / "share" / "sidecar" / "models" / "tagger" / "tagger.bin")
            .lexically_normal();
    if (fs::is_regular_file(installed, ec)) return installed.string();
  }
#ifdef SIDECAR_MODELS_DIR
  return (fs::path(SIDECAR_MODELS_DIR) / "tagger" / "tagger.bin").string();
#else
  return "models/tagger/tagger.bin";
#endif
}

bool tagger_enabled() { return platform::env_or("PII_TAGGER", "") != "0"; }

}  // namespace engine
