/*
 * Converts text between UTF-8 and code points, classifies characters through ICU, and lowercases,
 * uppercases, folds, trims and splits text. Utf8Decoder is the single decoding state machine:
 * to_u32 and the byte-wise trim both run on it, and append_utf8 is its counterpart for output. The
 * UTF-8 overloads of lower, upper and fold_accents decode, call the code-point version and encode
 * again, so malformed input comes out as U+FFFD. The UTF-8 trim instead returns a view of the
 * original bytes.
 */
#include "platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

constexpr char32_t kCapitalIDot = 0x130;

// Puts the decoder between characters. lo and hi bound the next continuation byte, and 0x80 to
// 0xBF is the general range that feed narrows after certain lead bytes.
void reset(char32_t& cp, int& needed, int& seen, std::uint8_t& lo, std::uint8_t& hi) {
  cp = 0;
  needed = 0;
  seen = 0;
  lo = 0x80;
  hi = 0xBF;
}

// Surrogates and values above U+10FFFF are replaced first, so the output is well-formed UTF-8
// whatever c is. For U+00E9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (!is_scalar(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one well-formed character at s[i]; returns its length, or 0 when
// the bytes there are not a well-formed character.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& c) {
  Utf8Decoder d;
  std::u32string out;
  for (std::size_t k = i; k < s.size() && k < i + 4; ++k) {
    d.feed(static_cast<std::uint8_t>(s[k]), out);
    if (!out.empty()) {
      // One feed can emit two code points, when a byte breaks a sequence and is then read by
      // itself. A genuine U+FFFD in the input is also reported as 0; trim stops there either way,
      // as it is not whitespace.
      if (out.size() != 1 || out[0] == kReplacement) return 0;
      c = out[0];
      return k - i + 1;
    }
  }
  return 0;
}

icu::UnicodeString to_icu(std::u32string_view text) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                       static_cast<int32_t>(text.size()));
}

std::u32string from_icu(const icu::UnicodeString& s) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(s.length()));
  // ICU strings count UTF-16 units, so a character above U+FFFF advances i by 2.
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out += static_cast<char32_t>(c);
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

// needed_ is 0 between characters; a lead byte sets it to the number of continuation bytes to come
// and puts its payload bits in cp_. Each continuation byte then shifts in six bits: E2 82 AC goes
// 0x2, 0x82, 0x20AC. Nothing is emitted until the character is complete or broken.
void Utf8Decoder::feed(std::uint8_t byte, std::u32string& out) {
  if (needed_ == 0) {
    if (byte < 0x80) {
      out += static_cast<char32_t>(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      // The range begins at 0xC2 because 0xC0 and 0xC1 could only start overlong forms of ASCII.
      needed_ = 1;
      cp_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      if (byte == 0xE0) lower_ = 0xA0;  // no overlong forms
      if (byte == 0xED) upper_ = 0x9F;  // no surrogates
      needed_ = 2;
      cp_ = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      // A second byte below 0x90 would encode a value under U+10000, which belongs in three bytes.
      if (byte == 0xF0) lower_ = 0x90;
      if (byte == 0xF4) upper_ = 0x8F;  // nothing above U+10FFFF
      needed_ = 3;
      cp_ = byte & 0x07;
    } else {
      out += kReplacement;
    }
    return;
  }
  if (byte < lower_ || byte > upper_) {
    // The sequence so far is a maximal invalid subsequence; the byte that
    // broke it is read afresh.
    reset(cp_, needed_, seen_, lower_, upper_);
    out += kReplacement;
    // This recurses only once, since the reset made needed_ 0 and the nested call takes the
    // lead-byte branch. E2 41 thus gives U+FFFD and then 'A'.
    feed(byte, out);
    return;
  }
  // The narrowed bounds apply to the second byte alone; later ones use the full range.
  lower_ = 0x80;
  upper_ = 0xBF;
  cp_ = (cp_ << 6) | (byte & 0x3F);
  if (++seen_ == needed_) {
    out += cp_;
    reset(cp_, needed_, seen_, lower_, upper_);
  }
}

// Must be called after the last byte, or a truncated character would vanish. It yields one U+FFFD
// however many bytes were pending.
void Utf8Decoder::flush(std::u32string& out) {
  if (needed_ != 0) {
    reset(cp_, needed_, seen_, lower_, upper_);
    out += kReplacement;
  }
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound on the number of code points.
  out.reserve(utf8.size());
  Utf8Decoder d;
  for (char ch : utf8) {
    auto b = static_cast<std::uint8_t>(ch);
    d.feed(b, out);
  }
  d.flush(out);
  return out;
}

std::optional<std::u32string> decode_utf8_strict(std::string_view utf8) {
  std::u32string out = to_u32(utf8);
  // to_u32 turns each malformed part into U+FFFD, and a well-formed U+FFFD
  // encodes back to its own bytes; so the input was well formed exactly when
  // encoding the result gives it back.
  std::string one;
  std::size_t at = 0;
  for (char32_t c : out) {
    one.clear();
    append_utf8(one, c);
    // A lone 0xFF decodes to U+FFFD, which encodes as EF BF BD and differs here. at cannot run
    // past the input, because it advances only over bytes that matched.
    if (utf8.compare(at, one.size(), one) != 0) return std::nullopt;
    at += one.size();
  }
  if (at != utf8.size()) return std::nullopt;
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

bool is_letter(char32_t c) {
  // Setting bit 0x20 maps 'A' to 'a', while the neighbours '@' and '[' become 0x60 and 0x7B, just
  // outside the range.
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Underscore does not count here, unlike \w in Regex, and neither do combining marks. Every number
// category counts, so a superscript two is a word character though is_digit rejects it.
bool is_word_char(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') || (c >= U'0' && c <= U'9');
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return u_isdigit(static_cast<UChar32>(c)) != 0;
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_upper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }
bool is_lower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; }

std::string_view general_category(char32_t c) {
  // Indexed by UCharCategory.
  static constexpr std::array<std::string_view, U_CHAR_CATEGORY_COUNT> kNames = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf"};
  // The value indexes kNames directly, so the table must keep ICU's enum order.
  int8_t t = u_charType(static_cast<UChar32>(c));
  if (t < 0 || t >= U_CHAR_CATEGORY_COUNT) return "Cn";
  return kNames[static_cast<std::size_t>(t)];
}

std::string_view script_of(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &err);
  const char* name = U_SUCCESS(err) ? uscript_getShortName(code) : nullptr;
  return name ? std::string_view(name) : std::string_view("Zzzz");
}

bool written_without_spaces(char32_t c) {
  if (c == 0x30FC) return true;  // the prolonged sound mark is "common" but only ever written in kana
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &err);
  if (U_FAILURE(err)) return false;
  return code == USCRIPT_HAN || code == USCRIPT_HIRAGANA || code == USCRIPT_KATAKANA || code == USCRIPT_THAI;
}

// Returns how many elements of out were set; out[1] is left untouched when that is 1.
std::size_t full_lower(char32_t c, char32_t out[2]) {
  if (c < 0x80) {
    out[0] = (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return 1;
  }
  // The only unconditional multi-character lowercase mapping of the root
  // locale; every other full mapping of a lone character equals the simple
  // one (the unit test checks this against ICU for every code point).
  if (c == kCapitalIDot) {
    out[0] = U'i';
    out[1] = 0x307;
    return 2;
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return 1;
}

std::u32string full_lower(char32_t c) {
  char32_t buf[2];
  // The call fills buf while the arguments are evaluated, before the string constructor reads it.
  return std::u32string(buf, full_lower(c, buf));
}

// Lowercasing a whole string looks at context: a capital sigma ending a word becomes the final
// form, which full_lower on single characters does not do. The root locale keeps the result
// independent of the machine's language.
std::u32string lower(std::u32string_view text) {
  icu::UnicodeString s = to_icu(text);
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

// The result can be longer than the input, as sharp s becomes SS.
std::u32string upper(std::u32string_view text) {
  icu::UnicodeString s = to_icu(text);
  s.toUpper(icu::Locale::getRoot());
  return from_icu(s);
}

std::string lower(std::string_view utf8) { return to_utf8(lower(to_u32(utf8))); }
std::string upper(std::string_view utf8) { return to_utf8(upper(to_u32(utf8))); }

// NFKD also splits compatibility characters, so the "fi" ligature becomes two letters, and Hangul
// syllables stay decomposed. Offsets into the result therefore need not match offsets into text.
std::u32string fold_accents(std::u32string_view text) {
  // ASCII has nothing to fold, and most texts compared are ASCII.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) return std::u32string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no NFKD data");
  const icu::UnicodeString decomposed = nfkd->normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("NFKD failed");
  // Letters with a stroke or a missing dot, which have no decomposition.
  static constexpr std::pair<char32_t, char32_t> kBase[] = {
      {0xD8, U'O'}, {0xF8, U'o'}, {0x141, U'L'}, {0x142, U'l'}, {0x110, U'D'}, {0x111, U'd'},
      {0x126, U'H'}, {0x127, U'h'}, {0x166, U'T'}, {0x167, U't'}, {0x131, U'i'}};
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : from_icu(decomposed)) {
    // An accented e is now 'e' plus U+0301, and dropping the mark leaves 'e'. Spacing marks are
    // kept.
    if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK) continue;
    // The table runs after decomposition so that a stroked o with an acute also ends as 'o'. Its
    // targets are ASCII and never keys, so one replacement cannot trigger another.
    for (const auto& [from, to] : kBase)
      if (c == from) c = to;
    out += c;
  }
  return out;
}

std::string fold_accents(std::string_view utf8) { return to_utf8(fold_accents(to_u32(utf8))); }

std::u32string_view trim(std::u32string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The pieces are views into text and are never empty: runs of whitespace count as one separator,
// and blank text gives no pieces.
std::vector<std::u32string_view> split_on_space(std::u32string_view text) {
  std::vector<std::u32string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t b = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // After trailing whitespace i equals b, and no piece is added.
    if (i > b) out.push_back(text.substr(b, i - b));
  }
  return out;
}

std::string_view trim(std::string_view utf8) {
  std::size_t b = 0, e = utf8.size();
  while (b < e) {
    char32_t c = 0;
    std::size_t n = decode_at(utf8, b, c);
    // A malformed byte ends the trimming and stays in the result.
    if (n == 0 || !is_space(c)) break;
    b += n;
  }
  while (e > b) {
    // Step back to the start of the last character.
    std::size_t k = e - 1;
    while (k > b && e - k < 4 && (static_cast<std::uint8_t>(utf8[k]) & 0xC0) == 0x80) --k;
    char32_t c = 0;
    std::size_t n = decode_at(utf8, k, c);
    // The decoded character must end exactly at e. For a space followed by a stray 0x80, k steps
    // back to the space, n is 1 but e - k is 2, so both bytes are kept.
    if (n != e - k || !is_space(c)) break;
    e = k;
  }
  return utf8.substr(b, e - b);
}

}  // namespace platform
