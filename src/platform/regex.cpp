#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <mutex>
#include <stdexcept>

#include "platform/cfree.h"
#include "platform/unicode.h"

namespace platform {

namespace {

using Pcre2Code = std::unique_ptr<pcre2_code, CFree<&pcre2_code_free>>;
using Pcre2MatchData = std::unique_ptr<pcre2_match_data, CFree<&pcre2_match_data_free>>;

std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return to_utf8(std::u32string_view(reinterpret_cast<const char32_t*>(buffer),
                                     static_cast<std::size_t>(n)));
}

}  // namespace

struct Regex::Impl {
  Pcre2Code code;
  std::string pattern;
  std::size_t groups = 0;
  uint32_t flags = 0;
  // The pattern compiled anchored, for match_at: anchoring at match time is
  // an option the JIT does not take, and the interpreter it falls back to
  // checks the subject's encoding from the start offset to the end on every
  // call, so matching at each of many places cost places x text length.
  mutable std::once_flag anchored_once;
  mutable Pcre2Code anchored;
};

namespace {

// One pcre2_match call. Returns false for "no match"; throws on any other
// failure. A JIT stack overflow is retried by the interpreter, whose
// backtracking memory lives on the heap.
bool run(const pcre2_code* code, std::u32string_view text, std::size_t pos, uint32_t options,
         pcre2_match_data* md) {
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code, subject, text.size(), pos, options, md, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, subject, text.size(), pos, options | PCRE2_NO_JIT, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_message(rc));
  return true;
}

Match to_match(pcre2_match_data* md, std::size_t groups) {
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t pairs = pcre2_get_ovector_count(md);
  Match m;
  m.groups.resize(groups + 1);
  for (std::size_t i = 0; i <= groups && i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = Match::Range{ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

Pcre2MatchData match_data(const pcre2_code* code) {
  Pcre2MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!md) throw std::bad_alloc();
  return md;
}

}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options) {
  // MATCH_INVALID_UTF makes any subject safe to search without a validity
  // pass per call: an element that is not a scalar value simply never matches.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  std::u32string p = to_u32(pattern);
  int err = 0;
  PCRE2_SIZE offset = 0;
  Pcre2Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), flags, &err,
                               &offset, nullptr));
  if (!code)
    throw std::invalid_argument("bad regular expression at offset " + std::to_string(offset) +
                                ": " + error_message(err) + " in " + std::string(pattern));
  // Without JIT support the interpreter serves; nothing else changes.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  uint32_t groups = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  auto impl = std::make_shared<Impl>();
  impl->code = std::move(code);
  impl->pattern = std::string(pattern);
  impl->groups = groups;
  impl->flags = flags;
  impl_ = std::move(impl);
}

std::optional<Match> Regex::search(std::u32string_view text, std::size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  Pcre2MatchData md = match_data(impl_->code.get());
  if (!run(impl_->code.get(), text, pos, 0, md.get())) return std::nullopt;
  return to_match(md.get(), impl_->groups);
}

std::optional<Match> Regex::match_at(std::u32string_view text, std::size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  const Impl& impl = *impl_;
  std::call_once(impl.anchored_once, [&] {
    const std::u32string p = to_u32(impl.pattern);
    int err = 0;
    PCRE2_SIZE offset = 0;
    // It compiled once already, so it compiles again; should it not, the
    // unanchored code with the match-time option serves as before.
    impl.anchored.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), impl.flags | PCRE2_ANCHORED,
                                      &err, &offset, nullptr));
    if (impl.anchored) pcre2_jit_compile(impl.anchored.get(), PCRE2_JIT_COMPLETE);
  });
  const pcre2_code* code = impl.anchored ? impl.anchored.get() : impl.code.get();
  Pcre2MatchData md = match_data(code);
  if (!run(code, text, pos, impl.anchored ? 0 : PCRE2_ANCHORED, md.get())) return std::nullopt;
  return to_match(md.get(), impl.groups);
}

bool Regex::full_match(std::u32string_view text) const {
  Pcre2MatchData md = match_data(impl_->code.get());
  return run(impl_->code.get(), text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.get());
}

void Regex::for_each(std::u32string_view text, const std::function<bool(const Match&)>& fn,
                     std::size_t pos) const {
  const pcre2_code* code = impl_->code.get();
  Pcre2MatchData md = match_data(code);
  uint32_t options = 0;
  while (pos <= text.size()) {
    if (!run(code, text, pos, options, md.get())) {
      if (options == 0) return;
      // No non-empty match where the last empty one was: move on one.
      options = 0;
      ++pos;
      continue;
    }
    Match m = to_match(md.get(), impl_->groups);
    if (!fn(m)) return;
    std::size_t s = m.start(), e = m.end();
    options = (e == s) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    // \K can make a match end before the search position; never go back.
    pos = e > pos ? e : pos;
  }
}

std::vector<Match> Regex::find_all(std::u32string_view text, std::size_t pos) const {
  std::vector<Match> out;
  for_each(
      text,
      [&](const Match& m) {
        out.push_back(m);
        return true;
      },
      pos);
  return out;
}

std::u32string Regex::replace_all(std::u32string_view text,
                                  const std::function<std::u32string(const Match&)>& fn) const {
  std::u32string out;
  out.reserve(text.size());
  std::size_t last = 0;
  for_each(text, [&](const Match& m) {
    if (m.start() < last) return true;
    out.append(text.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
    return true;
  });
  out.append(text.substr(last));
  return out;
}

std::u32string Regex::replace_all(std::u32string_view text, std::u32string_view literal) const {
  return replace_all(text, [&](const Match&) { return std::u32string(literal); });
}

std::size_t Regex::group_count() const { return impl_->groups; }

int Regex::group_index(std::string_view name) const {
  std::u32string n = to_u32(name);
  int rc = pcre2_substring_number_from_name(impl_->code.get(),
                                            reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

const std::string& Regex::pattern() const { return impl_->pattern; }

}  // namespace platform
