#pragma once
// Training examples for the student model: one chat example per chunk of a
// labelled document, built with the same chunker, sizes and prompt as
// inference, so the model trains on exactly the text shape it later reads.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

inline constexpr int VALID_EVERY = 10;
inline constexpr double MAX_EMPTY_FRAC = 0.15;

// One labelled document: code-point offsets [start, end) with a bucket name.
struct GoldSpan {
  long long start = 0;
  long long end = 0;
  std::string bucket;
};
struct LabelledDoc {
  std::string id;
  std::u32string text;
  std::vector<GoldSpan> gold;
};

struct Entity {
  std::string text;  // UTF-8 surface
  std::string type;  // a target bucket, or OTHER
  bool operator==(const Entity&) const = default;
};

// The entities of the chunk [off, end) of `text`: gold spans wholly inside it,
// one per distinct surface (the first one's bucket wins).
std::vector<Entity> chunk_entities(std::u32string_view text, const std::vector<GoldSpan>& gold,
                                   std::size_t off, std::size_t end);

// One example: the system and user messages of inference and the answer.
nlohmann::ordered_json example(std::u32string_view chunk, const std::vector<Entity>& entities);

// One example as its JSON Lines text: ", " and ": " separators, non-ASCII unescaped.
std::string example_line(const nlohmann::ordered_json& example);

// The id of the source document an augmented variant was made from.
std::string base_id(std::string_view id);

struct ExportSettings {
  std::size_t chunk_size = 1200;
  std::size_t overlap = 300;
  bool lower = false;
};

struct ExportResult {
  std::vector<nlohmann::ordered_json> train, valid;
  std::vector<std::string> lines;  // what the export reports while building
};

// Parses the labelled documents (a JSON list of {id, text, gold}); throws
// std::invalid_argument on a malformed file.
std::vector<LabelledDoc> read_labelled_docs(const nlohmann::json& docs);

// Splits and chunks the documents into (training, validation) examples.
ExportResult build(const std::vector<LabelledDoc>& docs, const ExportSettings& settings);

}  // namespace engine
