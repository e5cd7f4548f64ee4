#pragma once
// Ownership of C handles: every handle a C library hands out is put into a
// std::unique_ptr with the library's own release function the moment it exists.
//
//   using XmlDoc = std::unique_ptr<xmlDoc, CFree<&xmlFreeDoc>>;
#include <memory>

namespace platform {

template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

}  // namespace platform
