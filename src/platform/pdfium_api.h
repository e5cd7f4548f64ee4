#pragma once
// The PDFium C functions this program calls, resolved from libpdfium.so at run
// time. Only the PDFium backend includes this header.
//
// Why a function table and not plain linking: the library exports its own
// operator new/delete and a private FreeType. Linked plainly, its allocator
// would serve the whole process (an out-of-memory failure would become a
// foreign exception that catch (std::bad_alloc&) misses) and a system
// FreeType loaded first would steal its font calls. So it is opened with
// RTLD_LOCAL | RTLD_DEEPBIND (RTLD_LOCAL alone in a sanitizer build, which
// refuses DEEPBIND) and reached only through this table.
//
// The declarations follow the published API of PDFium chromium/7834: FPDF_BOOL
// is int, unsigned long is 8 bytes, wide strings are UTF-16LE unsigned short.
// PDFium is single-threaded, so the table is reachable only through a Locked,
// which holds library_lock() (engine::pdf::PDFIUM_LOCK) while it lives.
#include <memory>
#include <mutex>
#include <string>

// PDFium's opaque handle types, at global scope as the library names them.
struct fpdf_document_t__;
struct fpdf_page_t__;
struct fpdf_textpage_t__;
struct fpdf_pageobject_t__;
struct fpdf_bitmap_t__;
struct fpdf_form_handle_t__;

namespace platform::pdfium {

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned int;
using FPDF_WCHAR = unsigned short;
using FPDF_DOCUMENT = ::fpdf_document_t__*;
using FPDF_PAGE = ::fpdf_page_t__*;
using FPDF_TEXTPAGE = ::fpdf_textpage_t__*;
using FPDF_PAGEOBJECT = ::fpdf_pageobject_t__*;
using FPDF_BITMAP = ::fpdf_bitmap_t__*;
using FPDF_FORMHANDLE = ::fpdf_form_handle_t__*;

// A rectangle in the order {left, top, right, bottom}.
struct FS_RECTF {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Library configuration, version 2. This build traps (SIGTRAP) when asked for
// another renderer or font back end, so only version 2 is ever passed.
struct FPDF_LIBRARY_CONFIG {
  int version = 2;
  const char** m_pUserFontPaths = nullptr;
  void* m_pIsolate = nullptr;
  unsigned int m_v8EmbedderSlot = 0;
};

// The form-fill callbacks, version 2. The library reads past the version-1
// part, so the whole version-2 layout is declared and left zeroed: with a
// shorter struct a click into a field jumps to garbage.
struct FPDF_FORMFILLINFO {
  int version = 2;
  void* callbacks_v1[15] = {};  // Release .. FFI_DoGoToAction
  void* m_pJsPlatform = nullptr;
  FPDF_BOOL xfa_disabled = 0;
  void* callbacks_v2[17] = {};  // FFI_DisplayCaret .. FFI_DoURIActionWithKeyboardModifier
};
static_assert(sizeof(FPDF_FORMFILLINFO) == 280, "FPDF_FORMFILLINFO version 2 is 280 bytes");

// FPDF_GetLastError codes (meaningful only right after a failure: a success
// does not reset them).
inline constexpr unsigned long FPDF_ERR_SUCCESS = 0;
inline constexpr unsigned long FPDF_ERR_UNKNOWN = 1;
inline constexpr unsigned long FPDF_ERR_FILE = 2;
inline constexpr unsigned long FPDF_ERR_FORMAT = 3;
inline constexpr unsigned long FPDF_ERR_PASSWORD = 4;
inline constexpr unsigned long FPDF_ERR_SECURITY = 5;
inline constexpr unsigned long FPDF_ERR_PAGE = 6;

// Render flags.
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FPDF_GRAYSCALE = 0x08;
// FPDFPage_Flatten modes and results.
inline constexpr int FLAT_NORMALDISPLAY = 0;
inline constexpr int FLATTEN_FAIL = 0;
// FPDFBitmap formats.
inline constexpr int FPDFBitmap_BGRx = 3;  // 0 unknown, 1 gray, 2 BGR, 3 BGRx, 4 BGRA
// Page object types.
inline constexpr int FPDF_PAGEOBJ_IMAGE = 3;

struct Api {
  void (*FPDF_InitLibraryWithConfig)(const FPDF_LIBRARY_CONFIG* config);
  FPDF_DOCUMENT (*FPDF_LoadDocument)(const char* file_path, const char* password);
  void (*FPDF_CloseDocument)(FPDF_DOCUMENT document);
  unsigned long (*FPDF_GetLastError)();
  int (*FPDF_GetPageCount)(FPDF_DOCUMENT document);
  FPDF_PAGE (*FPDF_LoadPage)(FPDF_DOCUMENT document, int page_index);
  void (*FPDF_ClosePage)(FPDF_PAGE page);
  float (*FPDF_GetPageWidthF)(FPDF_PAGE page);
  float (*FPDF_GetPageHeightF)(FPDF_PAGE page);
  // The page's visible box (the CropBox within the MediaBox) in user space.
  FPDF_BOOL (*FPDF_GetPageBoundingBox)(FPDF_PAGE page, FS_RECTF* rect);
  int (*FPDFPage_GetRotation)(FPDF_PAGE page);
  void (*FPDFPage_SetRotation)(FPDF_PAGE page, int rotate);
  int (*FPDFPage_Flatten)(FPDF_PAGE page, int flag);

  FPDF_TEXTPAGE (*FPDFText_LoadPage)(FPDF_PAGE page);
  void (*FPDFText_ClosePage)(FPDF_TEXTPAGE text_page);
  int (*FPDFText_CountChars)(FPDF_TEXTPAGE text_page);
  unsigned int (*FPDFText_GetUnicode)(FPDF_TEXTPAGE text_page, int index);
  // (left, right, bottom, top), in that order.
  FPDF_BOOL (*FPDFText_GetCharBox)(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom,
                                   double* top);
  int (*FPDFText_GetText)(FPDF_TEXTPAGE text_page, int start_index, int count, FPDF_WCHAR* result);
  // The character's rotation in radians, 0 to 2 pi, clockwise in page space
  // (text running up the page reads 3 pi / 2); -1 on failure.
  float (*FPDFText_GetCharAngle)(FPDF_TEXTPAGE text_page, int index);

  int (*FPDFPage_CountObjects)(FPDF_PAGE page);
  FPDF_PAGEOBJECT (*FPDFPage_GetObject)(FPDF_PAGE page, int index);
  int (*FPDFPageObj_GetType)(FPDF_PAGEOBJECT page_object);
  // (left, bottom, right, top), in that order.
  FPDF_BOOL (*FPDFPageObj_GetBounds)(FPDF_PAGEOBJECT page_object, float* left, float* bottom, float* right,
                                     float* top);

  FPDF_BITMAP (*FPDFBitmap_CreateEx)(int width, int height, int format, void* first_scan, int stride);
  FPDF_BOOL (*FPDFBitmap_FillRect)(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color);
  void* (*FPDFBitmap_GetBuffer)(FPDF_BITMAP bitmap);
  int (*FPDFBitmap_GetStride)(FPDF_BITMAP bitmap);
  void (*FPDFBitmap_Destroy)(FPDF_BITMAP bitmap);
  void (*FPDF_RenderPageBitmap)(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                                int rotate, int flags);
  FPDF_BOOL (*FPDF_DeviceToPage)(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                                 int device_x, int device_y, double* page_x, double* page_y);

  FPDF_FORMHANDLE (*FPDFDOC_InitFormFillEnvironment)(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* form_info);
  void (*FPDFDOC_ExitFormFillEnvironment)(FPDF_FORMHANDLE handle);
  void (*FORM_OnAfterLoadPage)(FPDF_PAGE page, FPDF_FORMHANDLE handle);
  void (*FORM_OnBeforeClosePage)(FPDF_PAGE page, FPDF_FORMHANDLE handle);
  void (*FPDF_FFLDraw)(FPDF_FORMHANDLE handle, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                       int size_x, int size_y, int rotate, int flags);
};

// The one re-entrant lock around every use of the library, handle releases
// included. engine::pdf::PDFIUM_LOCK names this lock.
std::recursive_mutex& library_lock();

// Proof that this thread holds library_lock(), and the only way to the
// function table: it takes the lock (re-entrantly) for its lifetime, so no
// PDFium call can be made without it. The first one loads and initialises the
// library, once per process: from <program dir>/../lib/libpdfium.so when
// present (the installed layout), else from the path built in at configure
// time. Throws std::runtime_error when the library or one of its functions is
// missing (a failed load is retried by the next one). The library stays loaded
// until the process ends.
class Locked {
 public:
  Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  const Api* operator->() const { return api_; }
  const Api& operator*() const { return *api_; }

 private:
  std::unique_lock<std::recursive_mutex> hold_;
  const Api* api_ = nullptr;
};

// The path the library was loaded from (empty before the first load).
std::string library_path();

// Owners of PDFium handles. They release through a Locked, so a release
// waits for the lock whichever thread it happens on.
struct DocumentCloser {
  void operator()(FPDF_DOCUMENT d) const noexcept;
};
struct PageCloser {
  void operator()(FPDF_PAGE p) const noexcept;
};
struct TextPageCloser {
  void operator()(FPDF_TEXTPAGE t) const noexcept;
};
struct BitmapDestroyer {
  void operator()(FPDF_BITMAP b) const noexcept;
};
struct FormExiter {
  void operator()(FPDF_FORMHANDLE f) const noexcept;
};
using Document = std::unique_ptr<fpdf_document_t__, DocumentCloser>;
using Page = std::unique_ptr<fpdf_page_t__, PageCloser>;
using TextPage = std::unique_ptr<fpdf_textpage_t__, TextPageCloser>;
using Bitmap = std::unique_ptr<fpdf_bitmap_t__, BitmapDestroyer>;
using FormHandle = std::unique_ptr<fpdf_form_handle_t__, FormExiter>;

}  // namespace platform::pdfium
