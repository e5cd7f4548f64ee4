#pragma once
// The failure kind of the platform layer: input bytes it refuses (not a zip
// archive, a damaged or encrypted entry, a limit passed, XML that is not
// well-formed, a package without a main document, a password-protected
// file). Its message is meant for the user and names no file; the engine
// turns it into its own refusal kind where it calls the platform.
#include <stdexcept>

namespace platform {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform
