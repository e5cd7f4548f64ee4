#include "platform/pdfium_api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <thread>
#include <vector>

namespace platform::pdfium {
namespace {

// PDFium exports its own operator new/delete. Loaded privately, it must not
// take over the process's allocator: an allocation failure in our own code is
// still a std::bad_alloc that a plain catch clause sees.
TEST(PdfiumApi, OurAllocatorStaysOursAfterLoading) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build opens the library without RTLD_DEEPBIND, and the
  // sanitizer's operator new aborts instead of throwing.
  GTEST_SKIP() << "not deep-bound under AddressSanitizer";
#endif
  const Locked a;
  EXPECT_FALSE(library_path().empty());
  // The library answers (a missing file is a file error).
  EXPECT_EQ(a->FPDF_LoadDocument("/nonexistent/file.pdf", nullptr), nullptr);
  EXPECT_EQ(a->FPDF_GetLastError(), FPDF_ERR_FILE);

  bool caught = false;
  try {
    volatile std::size_t huge = std::size_t(1) << 62;
    std::vector<char> v;
    v.reserve(huge);
  } catch (const std::bad_alloc&) {
    caught = true;
  } catch (const std::length_error&) {
    // reserve may refuse before allocating; fall through to operator new.
  }
  if (!caught) {
    try {
      void* p = ::operator new(std::size_t(1) << 62);
      ::operator delete(p);
    } catch (const std::bad_alloc&) {
      caught = true;
    }
  }
  EXPECT_TRUE(caught);
  // Loading twice gives the same table.
  EXPECT_EQ(&*Locked(), &*a);
}

// The table is only reachable through a Locked, which holds the lock: no
// other thread can be inside the library meanwhile.
TEST(PdfiumApi, TheTableComesWithTheLock) {
  bool other_got_it = true;
  {
    const Locked a;
    std::thread([&] {
      other_got_it = library_lock().try_lock();
      if (other_got_it) library_lock().unlock();
    }).join();
  }
  EXPECT_FALSE(other_got_it);
  std::thread([&] {
    other_got_it = library_lock().try_lock();
    if (other_got_it) library_lock().unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

}  // namespace
}  // namespace platform::pdfium
