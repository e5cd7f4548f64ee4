/*
 * Loads libpdfium.so on first use and hands out its functions through a table that is reached
 * while holding one process-wide lock. Constructing a Locked takes that lock and then calls
 * loaded(), whose first successful call opens the library, resolves the symbols, initialises it
 * and publishes the table; later calls return the same one. The handle closers also go through
 * Locked, so they may run on a thread that already holds the lock.
 */
#include "platform/pdfium_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace platform::pdfium {

namespace {

// Guards g_api and g_path. It is separate from library_lock(), so library_path() need not wait for
// a long PDFium call on another thread.
std::mutex g_load_mutex;
Api* g_api = nullptr;  // set once, never freed: the library stays loaded
std::string g_path;

std::string installed_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // For a program at /opt/app/bin/tool this gives /opt/app/bin/../lib/libpdfium.so, returned as
  // /opt/app/lib/libpdfium.so.
  const auto candidate = exe.parent_path() / ".." / "lib" / "libpdfium.so";
  return std::filesystem::exists(candidate, ec) ? candidate.lexically_normal().string() : std::string();
}

template <class Fn>
void resolve(void* handle, const char* name, Fn& slot) {
  void* sym = ::dlsym(handle, name);
  if (!sym) throw std::runtime_error(std::string("PDFium library lacks ") + name);
  // The cast takes the signature from the Api field unchecked, so a declaration that differs from
  // the library's shows up only when the function is called.
  slot = reinterpret_cast<Fn>(sym);
}

// AddressSanitizer (and ThreadSanitizer) refuse RTLD_DEEPBIND: a library
// bound to its own allocator first would bypass the sanitizer's. Under them
// the library binds to the process first, which is safe as long as nothing
// else in the process defines PDFium's exported FreeType (FT_*) or operator
// new symbols differently; the sanitizer's operator new is the one it should
// use anyway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIDECAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test is nested because a preprocessor without it could not parse the call,
// even behind a defined() check.
#define SIDECAR_ASAN 1
#endif
#endif
#ifdef SIDECAR_ASAN
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// `handle` is an output parameter so that the caller can still close the library when a later
// symbol lookup throws.
std::unique_ptr<Api> load(const std::string& path, void*& handle) {
  handle = ::dlopen(path.c_str(), kOpenFlags);
  if (!handle) {
    const char* err = ::dlerror();
    throw std::runtime_error("cannot load PDFium: " + std::string(err ? err : path));
  }
  auto a = std::make_unique<Api>();
// The name serves as both symbol and field, so the two must be spelled alike. A field added to Api
// without a line here stays null.
#define SIDECAR_RESOLVE(name) resolve(handle, #name, a->name)
  SIDECAR_RESOLVE(FPDF_InitLibraryWithConfig);
  SIDECAR_RESOLVE(FPDF_LoadDocument);
  SIDECAR_RESOLVE(FPDF_CloseDocument);
  SIDECAR_RESOLVE(FPDF_GetLastError);
  SIDECAR_RESOLVE(FPDF_GetPageCount);
  SIDECAR_RESOLVE(FPDF_LoadPage);
  SIDECAR_RESOLVE(FPDF_ClosePage);
  SIDECAR_RESOLVE(FPDF_GetPageWidthF);
  SIDECAR_RESOLVE(FPDF_GetPageHeightF);
  SIDECAR_RESOLVE(FPDF_GetPageBoundingBox);
  SIDECAR_RESOLVE(FPDFPage_GetRotation);
  SIDECAR_RESOLVE(FPDFPage_SetRotation);
  SIDECAR_RESOLVE(FPDFPage_Flatten);
  SIDECAR_RESOLVE(FPDFText_LoadPage);
  SIDECAR_RESOLVE(FPDFText_ClosePage);
  SIDECAR_RESOLVE(FPDFText_CountChars);
  SIDECAR_RESOLVE(FPDFText_GetUnicode);
  SIDECAR_RESOLVE(FPDFText_GetCharBox);
  SIDECAR_RESOLVE(FPDFText_GetText);
  SIDECAR_RESOLVE(FPDFText_GetCharAngle);
  SIDECAR_RESOLVE(FPDFPage_CountObjects);
  SIDECAR_RESOLVE(FPDFPage_GetObject);
  SIDECAR_RESOLVE(FPDFPageObj_GetType);
  SIDECAR_RESOLVE(FPDFPageObj_GetBounds);
  SIDECAR_RESOLVE(FPDFBitmap_CreateEx);
  SIDECAR_RESOLVE(FPDFBitmap_FillRect);
  SIDECAR_RESOLVE(FPDFBitmap_GetBuffer);
  SIDECAR_RESOLVE(FPDFBitmap_GetStride);
  SIDECAR_RESOLVE(FPDFBitmap_Destroy);
  SIDECAR_RESOLVE(FPDF_RenderPageBitmap);
  SIDECAR_RESOLVE(FPDF_DeviceToPage);
  SIDECAR_RESOLVE(FPDFDOC_InitFormFillEnvironment);
  SIDECAR_RESOLVE(FPDFDOC_ExitFormFillEnvironment);
  SIDECAR_RESOLVE(FORM_OnAfterLoadPage);
  SIDECAR_RESOLVE(FORM_OnBeforeClosePage);
  SIDECAR_RESOLVE(FPDF_FFLDraw);
#undef SIDECAR_RESOLVE
  return a;
}

}  // namespace

static const Api& loaded() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_api) return *g_api;
  std::string path = installed_path();
#ifdef SIDECAR_PDFIUM_LIB
  if (path.empty()) path = SIDECAR_PDFIUM_LIB;
#endif
  if (path.empty()) throw std::runtime_error("cannot load PDFium: no libpdfium.so location known");
  void* handle = nullptr;
  std::unique_ptr<Api> a;
  try {
    a = load(path, handle);
  } catch (...) {
    // Null when dlopen itself failed, set when a symbol was missing.
    if (handle) ::dlclose(handle);
    throw;
  }
  FPDF_LIBRARY_CONFIG config;
  a->FPDF_InitLibraryWithConfig(&config);
  // Published only after initialisation, so a failed load leaves g_api null and the next call
  // starts afresh.
  g_api = a.release();
  g_path = path;
  return *g_api;
}

std::recursive_mutex& library_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// hold_ is declared before api_, so the lock is taken before any loading; if loaded() throws,
// hold_ is destroyed and releases it.
Locked::Locked() : hold_(library_lock()), api_(&loaded()) {}

std::string library_path() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  return g_path;
}

void DocumentCloser::operator()(FPDF_DOCUMENT d) const noexcept {
  // The temporary Locked lives to the end of the full expression, which keeps the lock held during
  // the call. A null handle neither takes the lock nor loads the library.
  if (d) Locked()->FPDF_CloseDocument(d);
}
void PageCloser::operator()(FPDF_PAGE p) const noexcept {
  if (p) Locked()->FPDF_ClosePage(p);
}
void TextPageCloser::operator()(FPDF_TEXTPAGE t) const noexcept {
  if (t) Locked()->FPDFText_ClosePage(t);
}
void BitmapDestroyer::operator()(FPDF_BITMAP b) const noexcept {
  if (b) Locked()->FPDFBitmap_Destroy(b);
}
void FormExiter::operator()(FPDF_FORMHANDLE f) const noexcept {
  if (f) Locked()->FPDFDOC_ExitFormFillEnvironment(f);
}

}  // namespace platform::pdfium
