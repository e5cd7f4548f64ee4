#include "engine/ft/ft_infer.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/chunker.h"
#include "engine/ft/ft_format.h"
#include "engine/ft/ft_labels.h"
#include "platform/env.h"
#include "platform/unicode.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

int int_setting(const char* name, int fallback) {
  auto v = platform::env_get(name);
  if (!v) return fallback;
  auto n = platform::parse_int(*v);
  if (!n || *n < 0 || *n > 1'000'000'000) throw ModelLoadError(std::string(name) + " is not an integer");
  return static_cast<int>(*n);
}

StudentSettings read_settings() {
  StudentSettings s;
  s.model_dir = platform::env_or("FT_MODEL", default_model_dir());
  s.adapter = platform::env_get("FT_ADAPTER").value_or("none");
  s.max_tokens = int_setting("FT_MAXTOK", 1024);
  s.chunk_size = static_cast<std::size_t>(int_setting("CHUNK_SIZE", 1200));
  s.overlap = static_cast<std::size_t>(int_setting("OVERLAP", 300));
  if (s.chunk_size <= s.overlap) throw ModelLoadError("CHUNK_SIZE must be larger than OVERLAP");
  s.lower = platform::env_get("FT_LOWER");
  s.backend = platform::env_get("FT_BACKEND").value_or("");
  return s;
}

bool no_adapter(const std::string& a) { return a.empty() || a == "none"; }

// A model or adapter is given as a directory holding one .gguf file, or as the file.
std::string gguf_in(const std::string& path, const char* what) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  if (!fs::is_directory(path, ec)) throw ModelLoadError(std::string("no ") + what + " directory");
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(path, ec))
    if (e.is_regular_file() && e.path().extension() == ".gguf") found.push_back(e.path());
  if (found.empty()) throw ModelLoadError(std::string("no GGUF file in the ") + what + " directory");
  if (found.size() > 1) throw ModelLoadError(std::string("several GGUF files in the ") + what + " directory");
  return found.front().string();
}

class LlamaStudent : public StudentRuntime {
 public:
  explicit LlamaStudent(std::unique_ptr<platform::LlmModel> m) : m_(std::move(m)) {}
  std::string generate(const std::vector<platform::ChatMessage>& messages, int max_new_tokens) override {
    return m_->generate(m_->apply_chat_template(messages), max_new_tokens);
  }

 private:
  std::unique_ptr<platform::LlmModel> m_;
};

std::mutex g_mu;  // guards the cache and the recorded modes
std::map<std::pair<std::string, std::string>, Student> g_cache;
std::map<const StudentRuntime*, bool> g_modes;
std::atomic<bool> g_lower{false};
std::once_flag g_lower_init;

// The process-wide mode starts as the default model directory's. It must be
// settled before a load recomputes it, or a later first use would overwrite
// the mode of the model loaded last with the default directory's.
void init_process_lowercase() {
  std::call_once(g_lower_init, [] {
    try {
      g_lower = lowercase_mode_for(student_settings().model_dir);
    } catch (const std::exception&) {
      g_lower = false;  // the load that follows reports the problem
    }
  });
}

bool lowercase_for(const StudentRuntime* m) {
  init_process_lowercase();
  std::lock_guard lk(g_mu);
  auto it = g_modes.find(m);
  return it != g_modes.end() ? it->second : g_lower.load();
}

// Decimal text of a JSON scalar that is not a string. dump() writes a float in
// its shortest round-trip form ("12345678.9", "4111.0", "1e+16"), so no digit
// of a number the model copied is rounded away.
std::string scalar_text(const nlohmann::json& v) { return v.dump(); }

// The literal of an integer "text" in one flat object, when it is written as
// one. The JSON reader turns an integer too long for 64 bits into a double,
// which would round away the tail of a long account number.
std::optional<std::string> integer_literal(std::string_view obj) {
  std::size_t at = obj.find("\"text\"");
  if (at == std::string_view::npos) return std::nullopt;
  at += 6;
  auto skip_blanks = [&] {
    while (at < obj.size() && (obj[at] == ' ' || obj[at] == '\t' || obj[at] == '\n' || obj[at] == '\r')) ++at;
  };
  skip_blanks();
  if (at >= obj.size() || obj[at] != ':') return std::nullopt;
  ++at;
  skip_blanks();
  const std::size_t from = at;
  if (at < obj.size() && obj[at] == '-') ++at;
  const std::size_t digits = at;
  while (at < obj.size() && obj[at] >= '0' && obj[at] <= '9') ++at;
  if (at == digits) return std::nullopt;
  const std::size_t end = at;
  skip_blanks();
  if (at >= obj.size() || (obj[at] != ',' && obj[at] != '}')) return std::nullopt;
  return std::string(obj.substr(from, end - from));
}

// An item text that cannot name a value: null, a boolean, zero or empty.
bool unusable_text(const nlohmann::json& v) {
  if (v.is_null() || v.is_boolean()) return true;
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get<std::string>().empty();
  return v.empty();
}

}  // namespace

const StudentSettings& student_settings() {
  // Parsed on every call until it succeeds, so a malformed setting keeps
  // failing every load with the same message.
  static std::mutex mu;
  static std::optional<StudentSettings> s;
  std::lock_guard lk(mu);
  if (!s) s = read_settings();
  return *s;
}

bool lowercase_mode_for(const std::string& dir) {
  return lowercase_mode_for(dir, student_settings().lower);
}

bool lowercase_mode_for(const std::string& dir, const std::optional<std::string>& lower) {
  if (lower) return *lower == "1";
  const fs::path meta = fs::path(dir) / "ft_meta.json";
  std::error_code ec;
  if (!fs::exists(meta, ec)) return false;
  try {
    std::ifstream in(meta);
    if (!in) throw std::runtime_error("cannot open the file");
    nlohmann::json j = nlohmann::json::parse(in);
    if (!j.is_object()) return false;
    auto it = j.find("lowercase");
    if (it == j.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return !unusable_text(*it);  // any other true-like value
  } catch (const std::exception& e) {
    throw ModelLoadError("unreadable ft_meta.json in " + dir + ": " + e.what());
  }
}

std::string default_model_dir() {
  // The packaged model lies beside the engine's other resources.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "model";
  return (exe.parent_path().parent_path() / "share" / "sidecar" / "model").string();
}

Student load_student(std::optional<std::string> model, std::optional<std::string> adapter) {
  const StudentSettings& s = student_settings();
  const std::string dir = model.value_or(s.model_dir);
  const std::string ad = adapter.value_or(s.adapter);
  const bool lower = lowercase_mode_for(dir);
  init_process_lowercase();
  g_lower = lower;
  std::lock_guard lk(g_mu);
  auto key = std::make_pair(dir, no_adapter(ad) ? std::string() : ad);
  if (auto it = g_cache.find(key); it != g_cache.end()) return it->second;
  if (s.backend == "hf")
    throw ModelLoadError("FT_BACKEND=hf names a runtime this engine does not have");
  std::unique_ptr<platform::LlmModel> m;
  try {
    m = platform::LlmModel::load(gguf_in(dir, "model"), no_adapter(ad) ? "" : gguf_in(ad, "adapter"));
  } catch (const platform::LlmError& e) {
    throw ModelLoadError(e.what());
  }
  auto rt = std::make_shared<LlamaStudent>(std::move(m));
  Student st{rt, rt};
  g_cache.emplace(key, st);
  g_modes[rt.get()] = lower;
  return st;
}

void record_lowercase(const StudentRuntime* model, bool on) {
  std::lock_guard lk(g_mu);
  g_modes[model] = on;
}

std::vector<ProposalItem> parse_items(std::string_view raw) {
  std::vector<ProposalItem> out;
  std::size_t i = 0;
  while ((i = raw.find('{', i)) != std::string_view::npos) {
    // A flat object: no brace between the opening and the closing one.
    const std::size_t close = raw.find_first_of("{}", i + 1);
    if (close == std::string_view::npos) break;
    if (raw[close] == '{') {
      i = close;
      continue;
    }
    const std::string_view match = raw.substr(i, close - i + 1);
    auto obj = nlohmann::json::parse(match, nullptr, false);
    i = close + 1;
    if (obj.is_discarded() || !obj.is_object()) continue;
    auto t = obj.find("text");
    if (t == obj.end() || unusable_text(*t)) continue;
    std::string text = t->is_string() ? t->get<std::string>() : scalar_text(*t);
    if (t->is_number_float())
      if (auto literal = integer_literal(match)) text = *literal;
    if (platform::trim(std::string_view(text)).empty()) continue;
    auto ty = obj.find("type");
    std::string type = (ty != obj.end() && ty->is_string()) ? ty->get<std::string>() : "PII";
    if (auto mapped = redact_type(type)) type = *mapped;
    out.push_back(ProposalItem{std::move(text), std::move(type)});
  }
  return out;
}

std::vector<ProposalItem> recase_to_source(const std::vector<ProposalItem>& items,
                                           std::u32string_view source) {
  const std::u32string low = platform::lower(source);
  // Offsets of the lower-cased source must be those of the source.
  if (low.size() != source.size()) return items;
  std::vector<ProposalItem> out;
  for (const ProposalItem& it : items) {
    const std::u32string needle = platform::lower(platform::to_u32(it.text));
    std::vector<std::u32string> casings;
    if (!needle.empty()) {
      for (std::size_t at = low.find(needle); at != std::u32string::npos;
           at = low.find(needle, at + needle.size())) {
        std::u32string form(source.substr(at, needle.size()));
        if (std::find(casings.begin(), casings.end(), form) == casings.end()) casings.push_back(form);
      }
    }
    if (casings.empty()) {
      out.push_back(it);
      continue;
    }
    for (const auto& c : casings) out.push_back(ProposalItem{platform::to_utf8(c), it.type});
  }
  return out;
}

std::vector<platform::ChatMessage> chunk_messages(std::u32string_view chunk) {
  return {{"system", std::string(SYSTEM_PROMPT)}, {"user", user_message(platform::to_utf8(chunk))}};
}

namespace {

std::vector<ProposalItem> answer_items(StudentRuntime& model, const Chunk& c, bool lower, int max_tokens) {
  const std::u32string shown = lower ? platform::lower(c.text) : c.text;
  std::vector<ProposalItem> items = parse_items(model.generate(chunk_messages(shown), max_tokens));
  return lower ? recase_to_source(items, c.text) : items;
}

}  // namespace

std::vector<ProposalItem> extract(StudentRuntime& model, StudentRuntime& /*tok*/,
                                  std::u32string_view text, const ProgressFn& progress) {
  const StudentSettings& s = student_settings();
  const std::vector<Chunk> chunks = make_chunks(text, s.chunk_size, s.overlap);
  const int n = static_cast<int>(chunks.size());
  if (progress && n > 0) progress("chunks", 0, n);
  const bool lower = lowercase_for(&model);
  std::vector<ProposalItem> out;
  for (int k = 0; k < n; ++k) {
    std::vector<ProposalItem> items = answer_items(model, chunks[static_cast<std::size_t>(k)], lower, s.max_tokens);
    out.insert(out.end(), items.begin(), items.end());
    if (progress) progress("chunks", k + 1, n);
  }
  return out;
}

std::vector<std::vector<ProposalItem>> extract_many(StudentRuntime& model, StudentRuntime& /*tok*/,
                                                    const std::vector<std::u32string>& texts) {
  const StudentSettings& s = student_settings();
  const bool lower = lowercase_for(&model);
  std::vector<std::vector<ProposalItem>> out(texts.size());
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (const Chunk& c : make_chunks(texts[t], s.chunk_size, s.overlap)) {
      std::vector<ProposalItem> items = answer_items(model, c, lower, s.max_tokens);
      out[t].insert(out[t].end(), items.begin(), items.end());
    }
  }
  return out;
}

}  // namespace engine
