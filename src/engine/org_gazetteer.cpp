/*
 * Decides whether a normalised organisation name is public, using lists from a JSON file and two
 * fixed patterns. Every is_public_org overload ends in the one that takes a Gazetteer; the others
 * pass the process-wide copy. That test runs in a fixed order: private signals veto first, then
 * exact names, issuer brands, tickers and last the suffix of the raw value. A failed load gives
 * empty lists, which leaves the suffix pattern as the one rule that can still answer true.
 */
#include "engine/org_gazetteer.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/env.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace engine {
namespace {

// Legal suffixes stripped from the end of a normalised name.
const std::unordered_set<std::string>& SUFFIX() {
  // Entries are compared with one token at a time: 'pty ltd' falls as two tokens, and an entry
  // holding a space would never match.
  static const std::unordered_set<std::string> s = {
      "ab",   "ag",   "co",    "lp",      "nv",      "sa",       "se",          "asa",
      "inc",  "llc",  "llp",   "ltd",     "oyj",     "plc",      "pty",         "corp",
      "group", "company", "limited", "holdings", "corporation", "incorporated"};
  return s;
}

// Words that make the rest of a name after an issuer brand read like a fund
// product; 's p' is how 'S&P' normalises.
const platform::Regex& FUND_SIGNALS() {
  static const platform::Regex re(
      R"(\b(?:etf|etfs|fund|funds|index|indexed|tracker|hedged|unhedged|s p|asx|msci|ftse|nasdaq|dow|reit|share class)\b)");
  return re;
}

// A ticker with an exchange suffix: 'ABC.AX', 'xyz.tsxv'.
const platform::Regex& TICKER_SUFFIX() {
  static const platform::Regex re(
      R"([A-Z0-9]{1,6}\.(ax|axw|asx|nz|nzx|to|tsx|tsxv|v|l|lon|ir|ise|nyse|nasdaq|cn))",
      platform::RegexOptions{.caseless = true});
  return re;
}

constexpr const char* kFileName = "public_orgs.json";

// Reads one optional key: absent is fine, anything but an array of strings
// spoils the whole file.
template <class Out>
bool read_strings(const nlohmann::json& doc, const char* key, Out& out) {
  auto it = doc.find(key);
  if (it == doc.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    if constexpr (std::is_same_v<Out, std::vector<std::string>>)
      out.push_back(v.get<std::string>());
    else
      out.insert(v.get<std::string>());
  }
  return true;
}

Gazetteer load() {
  return load_gazetteer(platform::env_or("GAZ_PATH", default_gazetteer_path()));
}

}  // namespace

Gazetteer load_gazetteer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  const nlohmann::json doc = nlohmann::json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  Gazetteer g;
  // Lists read before a bad key are dropped with g, so the caller gets the whole file or nothing.
  if (!read_strings(doc, "exact", g.exact) || !read_strings(doc, "tickers", g.tickers) ||
      !read_strings(doc, "issuers", g.issuers) ||
      !read_strings(doc, "private_signals", g.private_signals))
    return {};
  return g;
}

std::string default_gazetteer_path(const std::string& exe_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path installed =
      (fs::path(exe_path).parent_path() / ".." / "share" / "sidecar" / "data" / kFileName)
          .lexically_normal();
  // For '/opt/app/bin/tool' the path is '/opt/app/share/sidecar/data/public_orgs.json'. With an
  // empty exe_path it would be relative to the working directory, so it is not probed.
  if (!exe_path.empty() && fs::is_regular_file(installed, ec)) return installed.string();
#ifdef SIDECAR_DATA_DIR
  return (fs::path(SIDECAR_DATA_DIR) / kFileName).string();
#else
  return installed.string();
#endif
}

std::string default_gazetteer_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without /proc the installed copy cannot be found; the build-tree copy may.
  return default_gazetteer_path(ec ? std::string() : exe.string());
}

const Gazetteer& gazetteer() {
  // The language runs this initialiser once even when threads race here; an empty result is kept
  // too.
  static const Gazetteer CACHE = load();
  return CACHE;
}

std::string strip_suffix(std::string_view nv) {
  std::vector<std::string> tokens;
  std::u32string cur;
  for (char32_t c : platform::to_u32(nv)) {
    if (platform::is_space(c)) {
      if (!cur.empty()) tokens.push_back(platform::to_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) tokens.push_back(platform::to_utf8(cur));

  // The range [first, last) shrinks from both ends: 'the acme group pty ltd' goes from 0..5 to
  // 1..2, 'acme'. The first token that is no suffix stops the scan, so 'co op ltd' keeps its 'co'.
  // Suffixes alone give an empty string.
  std::size_t first = 0, last = tokens.size();
  while (first < last && tokens[first] == "the") ++first;
  while (last > first && SUFFIX().count(tokens[last - 1]) != 0) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += tokens[i];
  }
  return out;
}

bool is_public_org(const Gazetteer& gaz, std::string_view nv, std::optional<std::string_view> raw) {
  if (nv.empty()) return false;
  // A signal matches anywhere, even inside a word, and must be tested before any rule that returns
  // true.
  for (const std::string& signal : gaz.private_signals)
    if (nv.find(signal) != std::string_view::npos) return false;

  const std::string name(nv);
  const std::string stripped = strip_suffix(nv);
  // An entry 'acme' also covers 'acme pty ltd', but an entry 'acme pty ltd' does not cover 'acme'.
  if (gaz.exact.count(name) != 0 || gaz.exact.count(stripped) != 0) return true;

  // A company is never a fund product of an issuer: 'Northwind Consulting Pty
  // Ltd' does not ride on the brand 'northwind'.
  const bool company = stripped != name;
  for (const std::string& brand : gaz.issuers) {
    if (brand.empty()) continue;
    if (name == brand) return true;
    // With the brand 'northwind' (9 bytes), 'northwind index fund' passes: byte 9 is a space and
    // the rest holds 'index'. 'northwindow fund' fails at byte 9.
    if (!company && name.size() > brand.size() && name.compare(0, brand.size(), brand) == 0 &&
        name[brand.size()] == ' ' &&
        FUND_SIGNALS().contains(platform::to_u32(name.substr(brand.size() + 1))))
      return true;
  }

  if (gaz.tickers.count(name) != 0) return true;
  if (raw && TICKER_SUFFIX().full_match(platform::trim(platform::to_u32(*raw)))) return true;
  return false;
}

bool is_public_org(std::string_view nv, std::optional<std::string_view> raw) {
  return is_public_org(gazetteer(), nv, raw);
}

bool is_public_org(std::u32string_view nv, std::optional<std::u32string_view> raw) {
  std::optional<std::string> raw8;
  // raw8 owns the bytes that the view passed below points into, so it must outlive that call.
  if (raw) raw8 = platform::to_utf8(*raw);
  return is_public_org(gazetteer(), platform::to_utf8(nv),
                       raw8 ? std::optional<std::string_view>(*raw8) : std::nullopt);
}

}  // namespace engine
