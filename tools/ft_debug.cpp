// ft-debug [--tagger] FILE: runs fresh detection over a UTF-8 file (the
// student model when one is given, the built-in tagger, the nets and the
// organisation detector, in that order) and lists what it proposes, one
// "[TYPE            ] 'value'" line per item. With --tagger it first lists
// the tagger's own spans, "<BUCKET> 'text'", before they become items.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/detect.h"
#include "engine/spans.h"
#include "platform/unicode.h"

int main(int argc, char** argv) {
  const bool spans = argc == 3 && std::string(argv[1]) == "--tagger";
  if (argc != 2 && !spans) {
    std::cerr << "usage: ft-debug [--tagger] FILE\n"
                 "  Runs fresh detection (the student model named by FT_MODEL, the built-in tagger\n"
                 "  unless PII_TAGGER=0, the nets and the organisation detector) over FILE and\n"
                 "  prints its proposals; --tagger first prints the tagger's spans.\n";
    return 2;
  }
  try {
    std::ifstream in(argv[argc - 1], std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    const engine::Detectors d = engine::load_detectors();
    const std::u32string text = platform::to_u32(ss.str());
    if (spans && d.tagger)
      for (const engine::TaggedSpan& sp : d.tagger->tag(text))
        std::cout << "<" << sp.bucket << "> "
                  << engine::quoted_form(platform::to_utf8(text.substr(sp.s, sp.e - sp.s))) << "\n";
    const auto items = engine::fresh_items(d, text);
    std::cout << items.size() << " items\n";
    for (const auto& it : items) {
      std::string type = it.type.value_or("PII");
      if (type.size() < 16) type.append(16 - type.size(), ' ');
      std::cout << "[" << type << "] " << engine::quoted_form(it.text) << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "ft-debug: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
