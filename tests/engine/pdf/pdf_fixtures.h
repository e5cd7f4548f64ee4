#pragma once
// Small PDFs that tests make themselves. build_pdf writes PDF source text with
// a correct cross-reference table; each page gets the standard font Helvetica
// as /F1 in its resources, so text positions are known exactly.
//
//   PageSpec p;
//   p.content = text_op(72, 700, 12, "Jane Citizen");
//   write_file(dir.path("a.pdf"), build_pdf({.pages = {p}}));
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace fixtures {

struct PageSpec {
  std::array<double, 4> media{0, 0, 612, 792};
  std::optional<std::array<double, 4>> crop{};
  int rotate = 0;
  std::string content{};             // the page's content stream
  std::vector<std::string> annots{}; // annotation dictionaries, written inline in /Annots
  std::optional<std::string> annots_raw{};  // the /Annots value as written (overrides `annots`)
  std::string resources_extra{};     // more entries of /Resources, e.g. "/XObject << /Im1 100 0 R >>"
  std::string extra{};               // more entries of the page dictionary
};

struct DocSpec {
  std::vector<PageSpec> pages{};
  std::string catalog_extra{};       // more entries of the catalog, e.g. "/AcroForm << ... >>"
  // Further objects, numbered 100, 101, ... in order; refer to them as "100 0 R".
  std::vector<std::string> objects{};
  bool inherit_media = false;        // write the first page's MediaBox on /Pages only
};

// The PDF file's bytes.
std::string build_pdf(const DocSpec& doc);

// "BT /F1 size Tf x y Td (text) Tj ET" with the text escaped (Latin-1 only).
std::string text_op(double x, double y, double size, const std::string& text);

// Text turned `degrees` (a multiple of 90) anticlockwise about (x, y), by its
// text matrix: "BT /F1 size Tf cos sin -sin cos x y Tm (text) Tj ET".
std::string turned_text_op(double x, double y, double size, int degrees, const std::string& text);

// A grey image object (8-bit DeviceGray, Flate-free) of w x h pixels, all `level`.
std::string gray_image_object(int w, int h, int level);

// A text field widget with a value and an appearance stream that shows it,
// as an object body; `ap_ref` is the reference of its appearance stream object.
std::string text_field_object(const std::string& name, const std::string& value, std::array<double, 4> rect,
                              const std::string& ap_ref);
// The appearance stream object of such a field.
std::string text_field_appearance(const std::string& value, double w, double h);

// `text` in black on a white 560 x 100 picture, 56 pixels high.
platform::RgbImage text_picture(const std::string& text);
// Content operators drawing text_picture(text) as filled rectangles, one per
// run of dark pixels of a row, each pixel `pt_per_px` points, its top-left at
// (x, y): vector paths that show the text and that no text extraction sees.
std::string text_as_paths(const std::string& text, double x, double y, double pt_per_px);
// An uncompressed DeviceGray image object of the picture.
std::string image_object(const platform::RgbImage& rgb);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// `in` encrypted with AES-256 and the user password `user` into `out` (qpdf).
void encrypt_file(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& user);

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path(const std::string& name = "") const { return name.empty() ? dir_ : dir_ / name; }

 private:
  std::filesystem::path dir_;
};

}  // namespace fixtures
