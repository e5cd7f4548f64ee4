// ft-debug FILE: runs the student model over a UTF-8 file and lists what it
// proposes, one "[TYPE            ] 'value'" line per item.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/ft/ft_infer.h"
#include "engine/spans.h"
#include "platform/unicode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ft-debug FILE\n"
                 "  Runs the student model (FT_MODEL, FT_ADAPTER) over FILE and prints its proposals.\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    engine::Student st = engine::load_student();
    const auto items = engine::extract(*st.model, *st.tok, platform::to_u32(ss.str()));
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
