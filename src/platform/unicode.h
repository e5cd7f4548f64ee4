#pragma once
// Unicode primitives over ICU: UTF-8 <-> UTF-32 conversion, character classes,
// full lowercase mapping, and an incremental UTF-8 decoder.
//
// Texts whose offsets matter are std::u32string (one element per code point);
// values and messages are UTF-8 std::string. Every function here is pure and
// safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The replacement character written for undecodable input.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; each maximal invalid subsequence becomes one U+FFFD, as
// Unicode recommends (so does a truncated sequence at the end).
std::u32string to_u32(std::string_view utf8);

// Decodes UTF-8 only when all of it is well formed (no overlong form, no
// surrogate, nothing above U+10FFFF, no truncated sequence); std::nullopt
// otherwise. For callers that pick another encoding when UTF-8 does not fit.
std::optional<std::u32string> decode_utf8_strict(std::string_view utf8);

// Encodes UTF-32; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t c);

// True for a Unicode scalar value (not a surrogate, at most U+10FFFF).
bool is_scalar(char32_t c);

// General category L (any letter).
bool is_letter(char32_t c);
// General categories L or N: the "word characters" of normalised matching.
bool is_word_char(char32_t c);
// A decimal digit of any script (category Nd): what \d matches.
bool is_digit(char32_t c);
// Unicode White_Space: what \s matches.
bool is_space(char32_t c);
// Upper-case letter (Unicode Uppercase property).
bool is_upper(char32_t c);
// Lower-case letter (Unicode Lowercase property).
bool is_lower(char32_t c);

// The general category as ICU's two-letter abbreviation: "Lu", "Nd", "Mn",
// "Zs", "Cn", ...
std::string_view general_category(char32_t c);

// The character's Unicode script as its ISO 15924 code: "Latn", "Cyrl",
// "Hani", "Hira", "Kana", "Hang", "Thai", ...; "Zyyy" for characters common to
// all scripts (digits, punctuation) and "Zinh" for inherited marks.
std::string_view script_of(char32_t c);
// True for a character of a script written without blanks between words:
// Han, Hiragana, Katakana (with the prolonged sound mark), Thai.
bool written_without_spaces(char32_t c);

// The full lowercase mapping of one character in the root locale, without
// context: U+0130 becomes "i" + U+0307 (two code points); every other
// character maps to one.
std::u32string full_lower(char32_t c);
// The same into `out` without allocating; returns how many code points were
// written (1 or 2).
std::size_t full_lower(char32_t c, char32_t out[2]);

// Full case mapping of a whole text in the root locale (length may change).
std::u32string lower(std::u32string_view text);
std::u32string upper(std::u32string_view text);
// The same over UTF-8.
std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);

// The text as a reader takes it whatever its accents: compatibility
// decomposition (NFKD), every nonspacing mark dropped, and the letters whose
// stroke or dot does not decompose (ø ł đ ħ ŧ ı, in either case) turned into
// their base letter. Case is kept: 'ÓSCAR' -> 'OSCAR', 'Łódź' -> 'Lodz',
// 'ﬁne' -> 'fine'. OCR and people read the two spellings as one name.
std::u32string fold_accents(std::u32string_view text);
std::string fold_accents(std::string_view utf8);

// Removes leading and trailing is_space characters.
std::u32string_view trim(std::u32string_view text);
std::string_view trim(std::string_view utf8);

// The runs of non-is_space characters, in order; views into `text`, which
// must outlive them.
std::vector<std::u32string_view> split_on_space(std::u32string_view text);

// An incremental UTF-8 decoder: bytes go in one at a time, code points come
// out as soon as they are complete. Malformed input yields one U+FFFD per
// maximal invalid subsequence (Unicode's recommended practice, the same as
// to_u32). One feed can append up to two characters: a U+FFFD for an
// interrupted sequence followed by the character the new byte starts or is.
// Not thread-safe; one decoder per stream.
class Utf8Decoder {
 public:
  // Appends the characters completed by `byte` to `out`.
  void feed(std::uint8_t byte, std::u32string& out);
  // Ends the stream: an incomplete sequence becomes one U+FFFD. The decoder
  // is then ready for a new stream.
  void flush(std::u32string& out);
  // True while a multi-byte sequence is incomplete.
  bool pending() const { return needed_ != 0; }

 private:
  char32_t cp_ = 0;
  int needed_ = 0;  // continuation bytes still expected
  int seen_ = 0;    // continuation bytes consumed
  std::uint8_t lower_ = 0x80, upper_ = 0xBF;
};

}  // namespace platform
