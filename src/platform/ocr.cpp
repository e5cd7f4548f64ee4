#include "platform/ocr.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "platform/cfree.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace platform::ocr {
namespace {

void pix_free(Pix* p) { pixDestroy(&p); }
using PixPtr = std::unique_ptr<Pix, CFree<&pix_free>>;

struct ApiEnd {
  void operator()(tesseract::TessBaseAPI* api) const noexcept {
    api->End();
    delete api;
  }
};
using Api = std::unique_ptr<tesseract::TessBaseAPI, ApiEnd>;

// BCP 47 language codes ("en-US") to tesseract's data names, by primary subtag;
// Chinese is told apart by its script subtag.
const std::map<std::string, std::string, std::less<>>& language_table() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"ar", "ara"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
      {"es", "spa"}, {"fi", "fin"}, {"fr", "fra"}, {"he", "heb"}, {"hi", "hin"}, {"hu", "hun"},
      {"id", "ind"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"ms", "msa"}, {"nb", "nor"},
      {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"},
      {"sk", "slk"}, {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"},
  };
  return table;
}

// Which lines to trust. Text fed sideways or upside down comes back from the
// LSTM engine as lines of confident-looking debris (often more "words" than
// the upright read), while real lines of print score far higher. A line is
// trusted when its confidence is at least 60 and it holds an anchor: a word
// of three or more letters or digits read with confidence 80 or more. On a
// page that reads upright (at least two trusted lines, and at least as many
// as the others) a line without an anchor is trusted too from confidence 40:
// a signature "Dr D Ng" (which tesseract scores below 60). A line with a word
// of letters or digits read below kMinWordConfidence is never trusted. Every
// other line is
// returned as doubtful, never dropped: faint print reads with low confidence,
// and a line left out of the reading would be ink that nothing detects,
// boxes or checks ("Account holder Mira Tollan" at 60 % grey).
constexpr float kMinLineConfidence = 60;
constexpr float kMinAnchorConfidence = 80;
// A word of letters or digits read below this makes its line doubtful: clear
// print reads at 90 and more, a name broken by toner drop-out ("Tolan" for
// "Tollan") reads far lower while its line still scores well.
constexpr float kMinWordConfidence = 70;
constexpr float kMinLooseLineConfidence = 40;
constexpr std::size_t kMinAnchorChars = 3;

// A line of three or more characters at least twice as tall as it is wide
// runs down the image.
bool runs_vertically(const TextLine& line, double W, double H) {
  return line.text.size() >= 3 && line.box.h * H > 2 * line.box.w * W;
}

// The engine finds text that runs down the image and reads it as tall lines.
// Where most of the words do, the image is a page fed sideways: its lines all
// share one vertical centre, so a caller ordering words by line would
// interleave them. Those lines are doubtful, so the page counts as reading
// nothing and the caller turns it upright; a few vertical labels on an
// upright page keep their standing.
void doubt_sideways_page(std::vector<TextLine>& lines, double W, double H) {
  std::size_t vertical = 0, horizontal = 0;
  for (const TextLine& l : lines) (runs_vertically(l, W, H) ? vertical : horizontal) += l.pieces.size();
  if (vertical <= horizontal) return;
  for (TextLine& l : lines)
    if (runs_vertically(l, W, H)) l.doubtful = true;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string map_code(const std::string& code) {
  std::string lower = ascii_lower(code);
  std::string primary = lower.substr(0, lower.find_first_of("-_"));
  if (primary == "zh") {
    bool traditional = lower.find("hant") != std::string::npos || lower.find("-tw") != std::string::npos ||
                       lower.find("-hk") != std::string::npos;
    return traditional ? "chi_tra" : "chi_sim";
  }
  const auto& table = language_table();
  if (auto it = table.find(primary); it != table.end()) return it->second;
  // Already one of tesseract's own names ("eng", "chi_sim").
  static const std::regex tesseract_name("[a-z]{3}(_[a-z]+)?");
  if (lower == code && std::regex_match(lower, tesseract_name)) return lower;
  throw std::invalid_argument("unsupported recognition language '" + code + "'");
}

// Starts a recogniser. The dictionaries stay unloaded: a recogniser that
// corrects a name or a number into a dictionary word hides the very value that
// must be redacted. Its diagnostics go nowhere; this layer never prints.
// Process-wide set-up of the libraries, once. Leptonica reports decoding
// trouble on stderr by default; failures reach callers as exceptions instead.
// The tesseract library runs parts of its LSTM engine as OpenMP parallel
// regions of up to ten threads, one region per step of every line; when the
// machine is busy (tesseract checker processes, other jobs), each region waits
// for descheduled threads and a page that takes a second took minutes here.
// Its regions are therefore run on the calling thread alone. The OpenMP
// runtime is the one the library brought in, so it is looked up, not linked.
void set_up_libraries() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
  // The limit is an OpenMP setting of the calling thread, not of the process:
  // every thread that recognises (jobs, request workers, the warm-up) sets
  // it for itself.
  thread_local bool limited = false;
  if (limited) return;
  limited = true;
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);
}

Api start_recognizer(const std::string& langs) {
  set_up_libraries();
  Api api(new tesseract::TessBaseAPI());
  api->SetVariable("debug_file", "/dev/null");
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
  std::vector<std::string> values = {"0", "0", "/dev/null"};
  if (api->Init(nullptr, langs.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
    throw OcrError("tesseract could not load its language data '" + langs + "'");
  }
  api->SetPageSegMode(tesseract::PSM_AUTO);
  return api;
}

// Idle recognisers by language string. A lease hands one to a single caller
// and returns it when done; one whose call failed is discarded.
class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool();  // never destroyed: leases may outlive static teardown
    return *pool;
  }
  Api take(const std::string& langs) {
    {
      std::lock_guard lock(mu_);
      auto& idle = idle_[langs];
      if (!idle.empty()) {
        Api api = std::move(idle.back());
        idle.pop_back();
        return api;
      }
    }
    return start_recognizer(langs);
  }
  void give_back(const std::string& langs, Api api) {
    std::lock_guard lock(mu_);
    idle_[langs].push_back(std::move(api));
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<Api>> idle_;
};

class Lease {
 public:
  explicit Lease(std::string langs) : langs_(std::move(langs)), api_(Pool::instance().take(langs_)) {}
  ~Lease() {
    if (api_ && ok_) Pool::instance().give_back(langs_, std::move(api_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  tesseract::TessBaseAPI& api() { return *api_; }
  void succeeded() { ok_ = true; }

 private:
  std::string langs_;
  Api api_;
  bool ok_ = false;
};

std::u32string utf8_text(const char* text) {
  std::unique_ptr<const char[]> owned(text);
  return text ? to_u32(text) : std::u32string();
}

}  // namespace

std::optional<NormRect> TextLine::box_for_range(std::size_t start, std::size_t length) const {
  std::vector<const Piece*> touched;
  for (const Piece& p : pieces) {
    if (p.start < start + std::max<std::size_t>(length, 1) && start < p.start + p.length) touched.push_back(&p);
  }
  if (touched.empty()) return std::nullopt;
  if (touched.size() == 1) return touched[0]->box;
  double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  for (const Piece* p : touched) {
    x0 = std::min(x0, p->box.x);
    y0 = std::min(y0, p->box.y);
    x1 = std::max(x1, p->box.x + p->box.w);
    y1 = std::max(y1, p->box.y + p->box.h);
  }
  return NormRect{x0, y0, x1 - x0, y1 - y0};
}

std::string tesseract_languages(const std::vector<std::string>& codes) {
  if (codes.empty()) throw std::invalid_argument("no recognition language given");
  std::vector<std::string> names;
  for (const std::string& code : codes) {
    std::string name = map_code(code);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "+") + n;
  return out;
}

std::vector<TextLine> recognize(std::string_view png, const std::vector<std::string>& codes) {
  std::string langs;
  try {
    langs = tesseract_languages(codes);
  } catch (const std::invalid_argument& e) {
    throw OcrError(e.what());
  }
  set_up_libraries();
  PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
  if (!pix) throw OcrError("the page image could not be decoded");
  const double W = pixGetWidth(pix.get()), H = pixGetHeight(pix.get());
  if (W <= 0 || H <= 0) return {};

  Lease lease(langs);
  tesseract::TessBaseAPI& api = lease.api();
  struct Clear {
    tesseract::TessBaseAPI& api;
    ~Clear() { api.Clear(); }
  } clear{api};
  api.SetImage(pix.get());
  if (api.Recognize(nullptr) != 0) throw OcrError("tesseract could not recognise the page");

  auto norm = [&](int l, int t, int r, int b) {
    return NormRect{l / W, 1.0 - b / H, (r - l) / W, (b - t) / H};
  };
  std::vector<TextLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) {
    lease.succeeded();
    return lines;
  }
  TextLine line;
  bool confident = false, anchored = false, shaky = false;
  float line_confidence = 0;
  std::vector<float> confidences;  // of each line
  std::vector<bool> trusted;       // confident, anchored and without a shaky word
  std::vector<bool> shaky_lines;   // with a word read below kMinWordConfidence
  auto flush = [&] {
    if (!line.pieces.empty()) {
      trusted.push_back(anchored && confident && !shaky);
      confidences.push_back(line_confidence);
      shaky_lines.push_back(shaky);
      lines.push_back(std::move(line));
    }
    line = TextLine{};
    confident = anchored = shaky = false;
  };
  do {
    int l = 0, t = 0, r = 0, b = 0;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      flush();
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) line.box = norm(l, t, r, b);
      line_confidence = it->Confidence(tesseract::RIL_TEXTLINE);
      confident = line_confidence >= kMinLineConfidence;
    }
    std::u32string word(trim(std::u32string_view(utf8_text(it->GetUTF8Text(tesseract::RIL_WORD)))));
    if (word.empty() || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    if (!line.text.empty()) line.text += U' ';
    const float confidence = it->Confidence(tesseract::RIL_WORD);
    line.pieces.push_back({line.text.size(), word.size(), norm(l, t, r, b), confidence});
    line.text += word;
    const std::size_t letters =
        std::count_if(word.begin(), word.end(), [](char32_t c) { return is_letter(c) || is_digit(c); });
    shaky = shaky || (letters > 0 && confidence < kMinWordConfidence);
    if (confidence < kMinAnchorConfidence) continue;
    anchored = anchored || letters >= kMinAnchorChars;
  } while (it->Next(tesseract::RIL_WORD));
  flush();
  std::size_t n_trusted = 0, n_loose = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    (trusted[i] ? n_trusted : n_loose) += trusted[i] || confidences[i] >= kMinLooseLineConfidence;
  const bool upright = n_trusted >= 2 && n_trusted >= n_loose;
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i].doubtful = !trusted[i] && !(upright && confidences[i] >= kMinLooseLineConfidence && !shaky_lines[i]);
  doubt_sideways_page(lines, W, H);
  lease.succeeded();
  return lines;
}

bool available(const std::vector<std::string>& codes) {
  static std::mutex mu;
  static std::map<std::string, bool> known;
  try {
    std::string langs = tesseract_languages(codes);
    std::lock_guard lock(mu);
    if (auto it = known.find(langs); it != known.end()) return it->second;
    bool ok = true;
    try {
      Pool::instance().give_back(langs, start_recognizer(langs));
    } catch (const std::exception&) {
      ok = false;
    }
    known[langs] = ok;
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

bool warm(const std::vector<std::string>& codes) {
  try {
    if (!available(codes)) return false;
    RgbImage image(220, 60, {255, 255, 255});
    draw_text(image, 10, 20, "warm up", TrueTypeFont::fallback(20), {0, 0, 0});
    recognize(encode_png(image), codes);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform::ocr
