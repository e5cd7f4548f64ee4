#pragma once
// The student model: a small fine-tuned language model that reads one chunk of
// a document at a time and lists the personal values in it as JSON. Everything
// it lists is only a proposal for span collection to check.
//
// Settings (read once, at first use): FT_MODEL (model directory: one GGUF
// model file and optionally ft_meta.json), FT_ADAPTER (a directory with one
// GGUF LoRA adapter; empty or "none" for none), FT_MAXTOK, FT_LOWER,
// FT_BACKEND, CHUNK_SIZE, OVERLAP.
//
// Thread-safety: load_student may be called from any thread; extract is not
// safe to run twice at once on one model (the service holds its model lock).
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"
#include "platform/llm.h"

namespace engine {

// A model that cannot be loaded: missing or unreadable files, a malformed
// setting, an unreadable ft_meta.json, a runtime this engine does not have.
class ModelLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What extraction asks of a runtime: render the messages with the model's chat
// template (generation prompt appended, thinking off) and generate greedily at
// most `max_new_tokens`, returning only the new text.
class StudentRuntime {
 public:
  virtual ~StudentRuntime() = default;
  virtual std::string generate(const std::vector<platform::ChatMessage>& messages,
                               int max_new_tokens) = 0;
};

// The loaded pair. llama.cpp models carry their tokenizer, so both handles
// name the same runtime; they are kept apart to match the service's state.
struct Student {
  std::shared_ptr<StudentRuntime> model;
  std::shared_ptr<StudentRuntime> tok;
};

struct StudentSettings {
  std::string model_dir;
  std::string adapter;  // "" or "none": no adapter
  int max_tokens = 1024;
  std::size_t chunk_size = 1200;
  std::size_t overlap = 300;
  std::optional<std::string> lower;  // FT_LOWER as given, when set
  std::string backend;
};

// The settings, read from the environment on first use. Throws
// ModelLoadError for a numeric setting that does not parse.
const StudentSettings& student_settings();

// The packaged model directory, FT_MODEL's default: "share/sidecar/model"
// beside the executable's folder.
std::string default_model_dir();

// Loads (or returns the cached) model for (model directory, adapter); each
// defaults to its setting. Recomputes the process-wide lower-case mode for
// `model` first. Throws ModelLoadError.
Student load_student(std::optional<std::string> model = std::nullopt,
                     std::optional<std::string> adapter = std::nullopt);

// The items of one generated answer; tolerant of truncated or malformed output.
std::vector<ProposalItem> parse_items(std::string_view raw);

// In lower-case mode, the items of one chunk re-cased to every casing under
// which they occur in `source` (the chunk before lower-casing).
std::vector<ProposalItem> recase_to_source(const std::vector<ProposalItem>& items,
                                           std::u32string_view source);

// The two chat messages for one chunk (already lower-cased when needed).
std::vector<platform::ChatMessage> chunk_messages(std::u32string_view chunk);

// Proposal items of `text` (normally clean_for_llm of the document), chunk by
// chunk. `progress` gets ("chunks", 0, N) before the first chunk and
// ("chunks", k, N) after the k-th; it may throw to abort.
std::vector<ProposalItem> extract(StudentRuntime& model, StudentRuntime& tok,
                                  std::u32string_view text, const ProgressFn& progress = {});

// One item list per text; the default runtime generates one chunk after another.
std::vector<std::vector<ProposalItem>> extract_many(StudentRuntime& model, StudentRuntime& tok,
                                                    const std::vector<std::u32string>& texts);

// Lower-case mode recorded for a model (tests use it for scripted runtimes).
void record_lowercase(const StudentRuntime* model, bool on);

// Whether `dir` asks for lower-case mode: `ft_lower` (FT_LOWER) when set,
// on exactly when it is "1"; else the `lowercase` key of the directory's
// ft_meta.json, off without one. Throws ModelLoadError for an unreadable file.
bool lowercase_mode_for(const std::string& dir, const std::optional<std::string>& ft_lower);
bool lowercase_mode_for(const std::string& dir);

}  // namespace engine
