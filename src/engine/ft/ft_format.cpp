/*
 * Wraps a chunk in the fixed prompt head and closing triple quotes.
 */
#include "engine/ft/ft_format.h"

namespace engine {

std::string user_message(std::string_view chunk_utf8) {
  std::string m(USER_PROMPT_HEAD);
  m += '\n';
  m += chunk_utf8;
  m += "\n\"\"\"";
  return m;
}

}  // namespace engine
