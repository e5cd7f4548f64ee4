#pragma once
// Reads every part of a delivered .docx back with tools that are not the
// pipeline's: `unzip` lists and extracts the entries, and a plain scanner
// (not libxml2) turns each XML part into text: the texts between tags (a line
// per paragraph, runs glued as a reader sees them), and every attribute
// value on a line of its own, entity- and percent-decoded. Other entries are
// read as their printable runs. The survivor check then says which values
// can still be read anywhere in the package. package_problems checks the
// package's structure with Python's zip and XML readers.
#include <sys/wait.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/matcher.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace readback {

// A private folder under /tmp ("/tmp/<prefix>_XXXXXX"), removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs a shell command; returns its exit status and standard output.
inline std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {-1, ""};
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string unescape_xml(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    const std::string ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (!ent.empty() && ent[0] == '#') {
      const char32_t c = static_cast<char32_t>(ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                                                   ? std::stoul(ent.substr(2), nullptr, 16)
                                                   : std::stoul(ent.substr(1)));
      out += platform::to_utf8(std::u32string(1, c));
    } else {
      out += s.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

// Tags whose attributes name styles, fonts, languages and compatibility
// settings: markup vocabulary ("Header", "Times New Roman"), not text.
inline bool vocabulary_tag(const std::string& tag) {
  for (const char* t : {"<w:pStyle", "<w:rStyle", "<w:tblStyle", "<w:rFonts", "<w:lang", "<w:compatSetting",
                        "<w:clrSchemeMapping", "<w:themeFontLang"})
    if (tag.starts_with(t)) return true;
  return false;
}

// Text of one XML part as a reader would see it. With `markup_only` (style,
// font, numbering and theme parts) only the texts are read, not attributes.
inline std::string xml_text(const std::string& xml, bool markup_only = false) {
  std::string text, attrs;
  std::size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const std::size_t lt = xml.find('<', i);
      text += unescape_xml(xml.substr(i, lt == std::string::npos ? std::string::npos : lt - i));
      i = lt == std::string::npos ? xml.size() : lt;
      continue;
    }
    const std::size_t gt = xml.find('>', i);
    if (gt == std::string::npos) break;
    const std::string tag = xml.substr(i, gt - i + 1);
    if (tag.starts_with("</w:p>") || tag.starts_with("<w:br") || tag.starts_with("<w:cr")) text += '\n';
    if (tag.starts_with("<w:tab") || tag.starts_with("<w:ptab")) text += '\t';
    // Attribute values: name="value" or name='value'.
    for (std::size_t q = 0; !markup_only && !vocabulary_tag(tag) && q < tag.size(); ++q) {
      if ((tag[q] != '"' && tag[q] != '\'') || q == 0 || tag[q - 1] != '=') continue;
      const std::size_t end = tag.find(tag[q], q + 1);
      if (end == std::string::npos) break;
      const std::size_t name_at = tag.find_last_of(" \t\r\n", q - 1) + 1;
      const std::string name = tag.substr(name_at, q - 1 - name_at);
      // Package vocabulary: relationship and content types, part names and
      // the package's own (internal) targets.
      const bool vocabulary = name == "Type" || name == "ContentType" || name == "Extension" ||
                              name == "PartName" || name == "TargetMode" ||
                              (name == "Target" && tag.find("TargetMode=\"External\"") == std::string::npos);
      if (!vocabulary) attrs += '\n' + unescape_xml(tag.substr(q + 1, end - q - 1));
      q = end;
    }
    i = gt + 1;
  }
  return text + attrs;
}

// Printable runs (at least 6 characters) of bytes that are not XML.
inline std::string printable(const std::string& bytes) {
  std::string out, run;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      run += static_cast<char>(c);
    } else {
      if (run.size() >= 6) out += run + '\n';
      run.clear();
    }
  }
  if (run.size() >= 6) out += run;
  return out;
}

// Every entry of the package at `path`, read back as text ("" when unzip fails).
inline std::u32string package_text(const std::string& path) {
  auto [st, list] = run("unzip -Z1 '" + path + "' 2>/dev/null");
  if (st != 0) return {};
  std::u32string all;
  std::size_t from = 0;
  while (from < list.size()) {
    std::size_t nl = list.find('\n', from);
    const std::string name = list.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? list.size() : nl + 1;
    if (name.empty() || name.back() == '/') continue;
    // unzip treats [ ] as wildcards; escape them.
    std::string pattern;
    for (char c : name) {
      if (c == '[' || c == ']') pattern += '\\';
      pattern += c;
    }
    auto [ok, data] = run("unzip -p '" + path + "' '" + pattern + "' 2>/dev/null");
    // The writing program's name ("Microsoft Office Word") is no one's data.
    if (auto a = data.find("<Application>"), b = data.find("</Application>");
        a != std::string::npos && b != std::string::npos && b > a)
      data.erase(a, b - a);
    const bool xml = data.find('<') != std::string::npos && (name.ends_with(".xml") || name.ends_with(".rels"));
    const bool markup_only = name.ends_with("styles.xml") || name.ends_with("stylesWithEffects.xml") ||
                             name.ends_with("fontTable.xml") || name.ends_with("numbering.xml") ||
                             name.find("theme/") != std::string::npos;
    std::u32string text = platform::to_u32(xml ? xml_text(data, markup_only) : printable(data));
    // Percent-escapes read as the characters they stand for.
    text = engine::unescaped(text).text;
    all += U'\n';
    all += text;
  }
  return all;
}

// The values of `pv` (count above 0) readable anywhere in the package at `path`.
inline std::vector<std::string> readable_values(const engine::PerValue& pv, const std::string& path) {
  return engine::surviving_values(pv, package_text(path));
}

// What a consumer would refuse or repair in the package at `path`, one line
// each ("" when nothing): an XML part that is not well-formed, an internal
// relationship whose target is missing, an r: attribute naming no
// relationship of its part, a content-type override without its part.
inline std::string package_problems(const std::string& path) {
  static const char* kScript = R"PY(
import posixpath, sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
names = {n.lower() for n in z.namelist()}
REL = '{http://schemas.openxmlformats.org/package/2006/relationships}'
RID = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
CT = '{http://schemas.openxmlformats.org/package/2006/content-types}'
trees = {}
for n in z.namelist():
    if n.endswith('.xml') or n.endswith('.rels'):
        try:
            trees[n] = ET.fromstring(z.read(n))
        except ET.ParseError:
            print('not well-formed:', n)
ids = {}
for n, t in trees.items():
    if not n.endswith('.rels'):
        continue
    folder = posixpath.dirname(posixpath.dirname(n))
    source = posixpath.join(folder, posixpath.basename(n)[:-len('.rels')])
    ids[source.lower()] = set()
    for r in t.iter(REL + 'Relationship'):
        ids[source.lower()].add(r.get('Id'))
        target = r.get('Target') or ''
        if r.get('TargetMode') == 'External':
            continue
        part = posixpath.normpath(target[1:] if target.startswith('/') else posixpath.join(folder, target))
        if part.lower() not in names:
            print('dangling target:', n, target)
for n, t in trees.items():
    if n.endswith('.rels'):
        continue
    for el in t.iter():
        for k, v in el.attrib.items():
            if k.startswith(RID) and v and v not in ids.get(n.lower(), set()):
                print('dangling r: attribute:', n, k[len(RID):], v)
for o in trees.get('[Content_Types].xml', ET.Element('x')).iter(CT + 'Override'):
    if o.get('PartName', '').lstrip('/').lower() not in names:
        print('override without part:', o.get('PartName'))
)PY";
  const std::string script = path + ".check.py";
  std::ofstream(script) << kScript;
  auto [status, out] = run("python3 '" + script + "' '" + path + "' 2>&1");
  std::remove(script.c_str());
  return status == 0 ? out : "python3 failed: " + out;
}

}  // namespace readback
