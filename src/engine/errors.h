#pragma once
// The failure kinds of the engine. Library code throws them; only the service's
// route boundary, the job thread and tool mains turn them into statuses.
#include <exception>
#include <stdexcept>
#include <string>

namespace engine {

// Refused input: a bad mode, a password-protected or damaged PDF, OCR needed
// but unavailable. Its message is meant for the user; the service answers 422.
class InvalidInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A splice changed the number of lines of a text, e.g. "lines 40->41".
class IntegrityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PDF pixel gate could not run tesseract (missing, failed, timed out).
class GateCannotVerify : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a job's stage callback once the job was cancelled; every emitter
// releases what it holds on the way out.
class JobCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "job cancelled"; }
};

}  // namespace engine
