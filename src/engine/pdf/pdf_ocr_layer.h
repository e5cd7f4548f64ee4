#pragma once
// Searchable text layer for rasterised pages. A page that the PDF backend
// rasterises has its boxes burned into the pixels and no text layer; this unit
// has the tesseract program read the redacted image once more and write a
// one-page PDF of the image plus an invisible text layer, so the copy stays
// selectable and searchable for everything except the redacted values, which
// are gone from the pixels. An optional convenience: every tesseract problem
// ends in one "WARN: " line on stderr and an absent result, never a throw.
//
// Thread-safety: every function here may run on any thread; the child process
// receives only PNG bytes. The save path runs CHECK_WORKERS() reads at once.
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/subprocess.h"

namespace engine::pdf {

// Seconds any single tesseract run may take (PII_TESS_TIMEOUT_S, default 120),
// here and in the pixel gate and recovery. Read once, on first use.
int TESS_TIMEOUT_S();

// `image` is the redacted page raster and `dpi` the (possibly fractional)
// resolution it was rendered at. Returns the bytes of a one-page PDF of the
// image with an invisible OCR text layer, or nullopt when tesseract is missing,
// fails, times out or writes no PDF.
std::optional<std::string> image_to_searchable_pdf(const platform::RgbImage& image, double dpi);
// The same for a page already encoded as PNG with its resolution recorded
// (platform::encode_png(image, dpi)): what a worker thread is handed.
std::optional<std::string> png_to_searchable_pdf(const std::string& png, double dpi);

// Worker threads of the tesseract reads: PII_CHECK_WORKERS, default 4; a value
// that is not a whole number gives 4, one below 1 gives 1. Read once.
int CHECK_WORKERS();

namespace detail {

// The integer value of an environment variable; unset or empty gives `def`,
// and so does a value that is not a whole number, after the warning
// "WARN: {name} is not a whole number of seconds — using {def}".
int env_int(const char* name, int def);

// One run of the tesseract program found on PATH: `args` after its name, the
// PNG on standard input, the time limit TESS_TIMEOUT_S (a run over it is
// killed and reaped), one OCR thread per run so that side-by-side runs do not
// oversubscribe the cores. Throws platform::SpawnError when it cannot start.
platform::ProcessResult run_tesseract(const std::vector<std::string>& args, const std::string& png);

// The status a message quotes: the exit code, or minus the signal that ended it.
int exit_status(const platform::ProcessResult& r);

// tesseract's standard error for a message: invalid UTF-8 replaced, trimmed,
// cut to its first 200 characters.
std::string stderr_excerpt(const std::string& err);

// The worker count a PII_CHECK_WORKERS value gives (nullopt: unset).
int parse_workers(const std::optional<std::string>& raw);

// Benchmarks and tests only: CHECK_WORKERS() answers `n` from now on (0 goes
// back to the setting). Call it while no PDF work is running.
void set_check_workers(int n);

}  // namespace detail
}  // namespace engine::pdf
