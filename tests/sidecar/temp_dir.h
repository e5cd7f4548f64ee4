#pragma once
// A private temporary folder for one test, removed with everything in it.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"

namespace sidecar::testing {

class TempDir {
 public:
  TempDir()
      : path_(platform::make_temp_dir(std::filesystem::temp_directory_path().string(),
                                      "sidecar_test_")) {}
  ~TempDir() { platform::remove_all_quiet(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `text` to the file `name` inside the folder; returns its path.
  std::string write(const std::string& name, const std::string& text = "x") const {
    std::string p = *this / name;
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::string path_;
};

}  // namespace sidecar::testing
