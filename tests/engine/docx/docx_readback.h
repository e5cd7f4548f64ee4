#pragma once
// Reads every part of a delivered .docx back with tools that are not the
// pipeline's: `unzip` lists and extracts the entries, and a plain scanner
// (not libxml2) turns each XML part into text: the texts between tags (a line
// per paragraph, runs glued as a reader sees them), and every attribute
// value on a line of its own, entity- and percent-decoded. Other entries are
// read as their printable runs. The survivor check then says which values
// can still be read anywhere in the package.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/matcher.h"
#include "engine/splice.h"
#include "platform/unicode.h"

namespace readback {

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

}  // namespace readback
