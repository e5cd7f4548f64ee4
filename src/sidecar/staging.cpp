#include "sidecar/staging.h"

#include <filesystem>

#include "platform/fs.h"
#include "sidecar/http.h"

namespace fs = std::filesystem;

namespace sidecar::detail {
namespace {

// Names are cut and trimmed by code point; invalid UTF-8 bytes are kept as
// single units so that nothing of a name is lost or altered.
std::u32string decode(const std::string& s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      ok = (d >> 6) == 2;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms ("\xC0\xAF" for "/"), surrogates and values past
    // U+10FFFF are not UTF-8 either: their bytes stay lone bytes.
    constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xDC00 + c);  // a lone byte, restored by encode()
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters a file name must not carry: control characters, bidirectional
// formatting characters (a right-to-left override makes "gpj.exe" display
// as "exe.jpg") and bytes that are not UTF-8, which display as nothing or as
// another name.
bool hidden_in_names(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0xDC80 && c <= 0xDCFF);
}

// Position of the extension's dot in `s`, or npos.
std::size_t ext_dot(const std::u32string& s) {
  std::size_t dot = s.rfind(U'.');
  if (dot == std::u32string::npos) return dot;
  for (std::size_t i = 0; i < dot; ++i)
    if (s[i] != U'.') return dot;
  return std::u32string::npos;
}

constexpr std::size_t kMaxName = 120;
constexpr std::size_t kMaxExt = 16;
// File systems cap a name at 255 bytes. 120 characters of a non-Latin script
// can pass that, and the deliverable's label (" (safe copy)") and a collision
// number (" (1000)") still have to fit, so a name also stays within 236 bytes.
constexpr std::size_t kMaxNameBytes = 236;

// `head` + `tail` with code points dropped from the end of `head` until the
// encoded name fits kMaxNameBytes.
std::string fit_bytes(std::u32string head, const std::u32string& tail) {
  std::string out = encode(head + tail);
  while (out.size() > kMaxNameBytes && !head.empty()) {
    head.pop_back();
    out = encode(head + tail);
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> split_ext(const std::string& name) {
  std::u32string s = decode(name);
  std::size_t dot = ext_dot(s);
  if (dot == std::u32string::npos) return {name, ""};
  return {encode(s.substr(0, dot)), encode(s.substr(dot))};
}

std::string safe_name(const std::string& name) {
  std::u32string s = decode(name);
  if (std::size_t slash = s.rfind(U'/'); slash != std::u32string::npos) s = s.substr(slash + 1);
  std::erase_if(s, hidden_in_names);
  for (char32_t& c : s)
    if (c == U'/' || c == U'\\' || c == U':') c = U'_';
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty() || s == U"." || s == U"..") return "document";

  std::size_t dot = ext_dot(s);
  std::u32string stem = dot == std::u32string::npos ? s : s.substr(0, dot);
  std::u32string ext = dot == std::u32string::npos ? U"" : s.substr(dot);
  if (ext.size() > kMaxExt) return fit_bytes(s.substr(0, kMaxName), U"");
  return fit_bytes(stem.substr(0, kMaxName - ext.size()), ext);
}

std::string numbered_name(const std::string& name, int n) {
  if (n <= 1) return name;
  auto [stem, ext] = split_ext(name);
  return stem + " (" + std::to_string(n) + ")" + ext;
}

std::string save_dir(const std::string& requested, const std::string& downloads) {
  // The default save folder is made on first use (a fresh account may have
  // no download folder yet); a folder the request names must exist.
  if (requested.empty() && !platform::exists(downloads)) {
    std::error_code ec;
    fs::create_directories(downloads, ec);
  }
  std::string dir = requested.empty() ? downloads : platform::expand_user(requested);
  if (!platform::is_dir(dir)) throw HttpError(422, "save_dir is not a directory");
  return dir;
}

std::string staged_dest(const std::string& staged_dir, const std::string& job_id,
                        const std::string& final_name) {
  fs::path folder = fs::path(staged_dir) / job_id;
  platform::make_dir(folder.string(), 0700);
  return (folder / fs::path(final_name).filename()).string();
}

void shred_staged(const std::string& staged_dir, const std::string& staged_path) {
  if (staged_path.empty() || staged_dir.empty()) return;
  fs::path folder = fs::path(staged_path).lexically_normal().parent_path();
  fs::path root = fs::path(staged_dir).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "staged/" -> "staged"
  if (folder.parent_path() != root || folder.filename().empty() || folder.filename() == "..")
    return;
  platform::remove_all_quiet(folder.string());
}

}  // namespace sidecar::detail
