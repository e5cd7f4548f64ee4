// ft-debug FILE: runs fresh detection over a UTF-8 file (the student model
// when one is given, the built-in tagger, the nets and the organisation
// detector, in that order) and lists what it proposes, one
// "[TYPE            ] 'value'" line per item.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/detect.h"
#include "engine/spans.h"
#include "platform/unicode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ft-debug FILE\n"
                 "  Runs fresh detection (the student model named by FT_MODEL, the built-in tagger\n"
                 "  unless PII_TAGGER=0, the nets and the organisation detector) over FILE and\n"
                 "  prints its proposals.\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    const engine::Detectors d = engine::load_detectors();
    const auto items = engine::fresh_items(d, platform::to_u32(ss.str()));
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
