/*
 * Builds small PDFs as strings, with the pictures, files and folders that tests need around them.
 * The operator functions give page content and the object functions give bodies for
 * DocSpec::objects; build_pdf numbers all of it, joins it and records byte offsets, and write_file
 * stores the result unchanged. References such as "100 0 R" are plain text, so the caller must
 * match them to an object's place in the list.
 */
#include "pdf_fixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fixtures {

namespace {

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string box(const std::array<double, 4>& b) {
  return "[" + num(b[0]) + " " + num(b[1]) + " " + num(b[2]) + " " + num(b[3]) + "]";
}

// A bare parenthesis or backslash would change where the PDF string ends or what it holds.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// /Length counts only the data; the newline before endstream lies outside it.
std::string stream(const std::string& dict_extra, const std::string& data) {
  return "<< " + dict_extra + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

std::string text_op(double x, double y, double size, const std::string& text) {
  return "BT /F1 " + num(size) + " Tf " + num(x) + " " + num(y) + " Td (" + escape(text) + ") Tj ET\n";
}

std::string turned_text_op(double x, double y, double size, int degrees, const std::string& text) {
  static const int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
  // The second modulo brings negative turns into 0..3: -90 gives -1, then 3, so cos 0 and sin -1.
  const int q = ((degrees / 90) % 4 + 4) % 4;
  return "BT /F1 " + num(size) + " Tf " + std::to_string(kCos[q]) + " " + std::to_string(kSin[q]) + " " +
         std::to_string(-kSin[q]) + " " + std::to_string(kCos[q]) + " " + num(x) + " " + num(y) + " Tm (" +
         escape(text) + ") Tj ET\n";
}

std::string gray_image_object(int w, int h, int level) {
  return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                    " /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string(std::size_t(w) * h, char(level)));
}

std::string text_field_object(const std::string& name, const std::string& value, std::array<double, 4> rect,
                              const std::string& ap_ref) {
  // The value is held twice, here in /V and as drawn text in the object that ap_ref names, so both
  // must be built from the same value to agree.
  return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + escape(name) + ") /V (" + escape(value) + ") /Rect " +
         box(rect) + " /F 4 /DA (/Helv 12 Tf 0 g) /AP << /N " + ap_ref + " >> >>";
}

std::string text_field_appearance(const std::string& value, double w, double h) {
  const std::string content = "/Tx BMC q BT /Helv 12 Tf 0 g 2 " + num(h / 2 - 4) + " Td (" + escape(value) +
                              ") Tj ET Q EMC";
  return stream("/Type /XObject /Subtype /Form /BBox [0 0 " + num(w) + " " + num(h) +
                    "] /Resources << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                content);
}

std::string build_pdf(const DocSpec& doc) {
  // Objects: 1 catalog, 2 page tree, 3 font, then per page its dictionary and
  // content stream; the caller's objects from 100 on (pages continue after them).
  std::vector<std::pair<int, std::string>> objs;
  std::string kids;
  int next = 4;
  auto alloc = [&]() {  // page objects skip the caller's numbers 100, 101, ...
    // Each page takes two numbers, so 48 pages use 4 to 99. With two caller objects the next page
    // then gets 102 and 103, because 100 and 101 are taken.
    if (next == 100) next = 100 + int(doc.objects.size());
    return next++;
  };
  for (const PageSpec& p : doc.pages) {
    const int page_no = alloc(), content_no = alloc();
    kids += std::to_string(page_no) + " 0 R ";
    std::string dict = "<< /Type /Page /Parent 2 0 R";
    // Only the first page loses its own box, and the page tree then supplies it; later pages still
    // write theirs.
    if (!(doc.inherit_media && &p == &doc.pages.front())) dict += " /MediaBox " + box(p.media);
    if (p.crop) dict += " /CropBox " + box(*p.crop);
    if (p.rotate) dict += " /Rotate " + std::to_string(p.rotate);
    dict += " /Resources << /Font << /F1 3 0 R >> " + p.resources_extra + " >>";
    dict += " /Contents " + std::to_string(content_no) + " 0 R";
    if (p.annots_raw) {
      dict += " /Annots " + *p.annots_raw;
    } else if (!p.annots.empty()) {
      dict += " /Annots [";
      for (const std::string& a : p.annots) dict += " " + a;
      dict += " ]";
    }
    dict += " " + p.extra + " >>";
    objs.push_back({page_no, dict});
    objs.push_back({content_no, stream("", p.content)});
  }
  std::string pages = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(doc.pages.size());
  if (doc.inherit_media && !doc.pages.empty()) pages += " /MediaBox " + box(doc.pages.front().media);
  pages += " >>";
  // The page tree needs the finished list of kids, so these three are added after the loop. Their
  // place in the file is free, as readers find objects by offset.
  objs.insert(objs.begin(), {{1, "<< /Type /Catalog /Pages 2 0 R " + doc.catalog_extra + " >>"},
                             {2, pages},
                             {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}});
  for (std::size_t i = 0; i < doc.objects.size(); ++i) objs.push_back({100 + int(i), doc.objects[i]});

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  int max_no = 0;
  std::vector<std::pair<int, std::size_t>> offsets;
  for (const auto& [n, body] : objs) {
    // Taken before the object is appended, so it points at the first digit of its number.
    offsets.push_back({n, out.size()});
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    max_no = std::max(max_no, n);
  }
  const std::size_t xref = out.size();
  // Zero can mark an unused number because the header stands at offset 0. One page and one caller
  // object leave 6 to 99 unused, and these are listed as free.
  std::vector<std::size_t> table(max_no + 1, 0);
  for (auto [n, off] : offsets) table[n] = off;
  out += "xref\n0 " + std::to_string(max_no + 1) + "\n";
  for (int n = 0; n <= max_no; ++n) {
    char line[32];
    // Both forms are exactly 20 bytes with the space before the newline; readers find an entry by
    // multiplying, so a shorter line would shift the rest.
    if (n == 0 || table[n] == 0)
      std::snprintf(line, sizeof line, "0000000000 65535 f \n");
    else
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", table[n]);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(max_no + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

platform::RgbImage text_picture(const std::string& text) {
  platform::RgbImage image(560, 100);
  platform::draw_text(image, 20, 20, text, platform::TrueTypeFont::fallback(56), {0, 0, 0});
  return image;
}

std::string text_as_paths(const std::string& text, double x, double y, double pt_per_px) {
  const platform::RgbImage img = text_picture(text);
  std::string ops = "0 g\n";
  for (int py = 0; py < img.height; ++py) {
    for (int px = 0; px < img.width;) {
      // Red alone decides, which is enough for black text on white. A dark pixel gives a run of at
      // least one, so px moves forward on either path.
      if (img.at(px, py)[0] >= 128) {
        ++px;
        continue;
      }
      int run = px;
      while (run < img.width && img.at(run, py)[0] < 128) ++run;
      // Picture rows go down and PDF y goes up, so a rectangle starts at the row's lower edge:
      // with y 600 and 0.6 points a pixel, row 0 covers 599.4 to 600.
      ops += num(x + px * pt_per_px) + " " + num(y - (py + 1) * pt_per_px) + " " + num((run - px) * pt_per_px) + " " +
             num(pt_per_px) + " re f\n";
      px = run;
    }
  }
  return ops;
}

std::string image_object(const platform::RgbImage& rgb) {
  const platform::GrayImage g = platform::to_gray(rgb);
  return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(g.width) + " /Height " +
                    std::to_string(g.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string(g.pixels.begin(), g.pixels.end()));
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps the bytes as built, on which the offsets depend. A file that did not open
  // also fails the check after the write.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void encrypt_file(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& user) {
  const std::string cmd = "qpdf --encrypt '" + user + "' owner-secret 256 -- '" + in.string() + "' '" + out.string() +
                          "' >/dev/null 2>&1";
  // A missing qpdf also ends here, since the shell then returns a non-zero status.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("qpdf could not encrypt " + in.string());
}

TempDir::TempDir() {
  std::random_device rd;
  // The process id and a random number keep test programs running at the same time out of each
  // other's folders.
  dir_ = std::filesystem::temp_directory_path() /
         ("pdf_fixture_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace fixtures
