// ft-export: writes the student model's training examples. Reads FT_DOCS
// (default ft_train_docs.json beside this program) and writes train.jsonl and
// valid.jsonl into the folder "data" beside this program. CHUNK_SIZE, OVERLAP
// and FT_LOWER as for inference.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "engine/ft/ft_export.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace {

// The fallback applies only when the variable is unset. A value that is zero, negative or not a
// number throws, so a typing error does not silently export with the default.
std::size_t size_setting(const char* name, std::size_t fallback) {
  auto v = platform::env_get(name);
  if (!v) return fallback;
  auto n = platform::parse_int(*v);
  if (!n || *n <= 0) throw std::invalid_argument(std::string(name) + " is not a positive integer");
  return static_cast<std::size_t>(*n);
}

// The third message's content is itself JSON held in a string, hence the second parse. Examples
// with 2, 0 and 1 entities return 3 and set *empty to 1.
std::size_t entity_count(const std::vector<nlohmann::ordered_json>& split, std::size_t* empty) {
  std::size_t n = 0;
  *empty = 0;
  for (const auto& ex : split) {
    const auto answer = nlohmann::json::parse(ex["messages"][2]["content"].get<std::string>());
    const std::size_t k = answer["entities"].size();
    n += k;
    if (k == 0) ++*empty;
  }
  return n;
}

}  // namespace

int main() {
  try {
    // Linux's link to the running binary, which makes the paths independent of the working
    // directory.
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path docs_path = platform::env_or("FT_DOCS", (here / "ft_train_docs.json").string());
    engine::ExportSettings settings;
    settings.chunk_size = size_setting("CHUNK_SIZE", 1200);
    settings.overlap = size_setting("OVERLAP", 300);
    // The defaults leave 1200 - 300 = 900 of new text per chunk; an overlap as large as the chunk
    // would leave none.
    if (settings.chunk_size <= settings.overlap) throw std::invalid_argument("CHUNK_SIZE must be larger than OVERLAP");
    // Only the exact value "1" turns this on; "true" does not.
    settings.lower = platform::env_get("FT_LOWER").value_or("") == "1";

    std::ifstream in(docs_path);
    if (!in) throw std::runtime_error("cannot read " + docs_path.string());
    const auto docs = engine::read_labelled_docs(nlohmann::json::parse(in));
    const engine::ExportResult r = engine::build(docs, settings);
    for (const auto& line : r.lines) std::cout << line << "\n";

    const fs::path out_dir = here / "data";
    fs::create_directories(out_dir);
    // The pairs hold pointers because the elements of an initializer list are copied, and the
    // splits may be large. train.jsonl is closed before valid.jsonl is opened, so a failure on the
    // second leaves the first in place.
    for (const auto& [name, split] : {std::pair{"train", &r.train}, std::pair{"valid", &r.valid}}) {
      const fs::path path = out_dir / (std::string(name) + ".jsonl");
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (const auto& ex : *split) out << engine::example_line(ex) << '\n';
      if (!out) throw std::runtime_error("cannot write " + path.string());
      std::size_t empty = 0;
      const std::size_t ents = entity_count(*split, &empty);
      std::cout << name << ": " << split->size() << " examples, " << ents << " entities, " << empty
                << " empty -> " << path.string() << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "ft-export: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
