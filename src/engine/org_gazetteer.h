#pragma once
// The public-organisation test: keeps public organisations visible (a listed
// company, a fund product, a government body) and lets every other
// organisation be redacted. Span collection asks it for every
// organisation-typed value, whichever detector proposed it.
//
// A false "public" is the only way this layer can leak, so: a private signal
// always wins; exact matches are on the full name (or the name without its
// legal suffix), never on loose substrings; an issuer brand counts as a
// prefix only when the rest reads like a fund product and the value is not
// itself a company; bare tickers come from a curated list. An unknown name is
// private.
//
// Names compared here are normalised (matcher.h): lower-case word characters
// separated by single spaces (or line feeds). The gazetteer file holds its
// strings already in that form.
//
// Thread-safety: all functions are pure except the process-wide gazetteer,
// which is loaded on first use and then only read.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace engine {

// The gazetteer: a JSON object read from GAZ_PATH, else from the default path
// (see default_gazetteer_path). Every key is optional; other keys are ignored.
struct Gazetteer {
  std::unordered_set<std::string> exact;    // full names of public organisations
  std::unordered_set<std::string> tickers;  // bare ticker symbols
  std::vector<std::string> issuers;         // fund issuers' brands, in file order
  std::vector<std::string> private_signals; // phrases that mark a private entity
};

// Reads a gazetteer file. A file that is missing, unreadable, not JSON, not an
// object, or whose keys are not arrays of strings gives an empty gazetteer:
// every rule that needs it then finds nothing and organisations are redacted.
Gazetteer load_gazetteer(const std::string& path);

// The file read when GAZ_PATH is unset or empty: the installed copy
// "<dir of the executable>/../share/sidecar/data/public_orgs.json" when it
// exists, else the source tree's data/public_orgs.json (runs from the build
// tree, build/bin/).
std::string default_gazetteer_path();
// The same for an executable at `exe_path`.
std::string default_gazetteer_path(const std::string& exe_path);

// The process-wide gazetteer, loaded on the first call from GAZ_PATH or the
// default path and never reloaded.
const Gazetteer& gazetteer();

// True when the organisation is public and must stay visible. `nv` is the
// normalised, trimmed value; `raw`, the value as proposed, is used only by
// the ticker-suffix rule ('ABC.AX', 'xyz.tsxv'), which needs no gazetteer.
bool is_public_org(std::string_view nv, std::optional<std::string_view> raw = std::nullopt);
bool is_public_org(std::u32string_view nv, std::optional<std::u32string_view> raw = std::nullopt);
// The same against a given gazetteer.
bool is_public_org(const Gazetteer& gaz, std::string_view nv,
                   std::optional<std::string_view> raw = std::nullopt);

// A normalised name without leading "the" tokens and without trailing legal
// suffixes ('the bhp group limited' -> 'bhp'); tokens are joined by single
// spaces.
std::string strip_suffix(std::string_view nv);

}  // namespace engine
