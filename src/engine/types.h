#pragma once
// Records shared by every stage from proposal to splice.
//
// Text convention: a text whose offsets anything reports (a document, its
// rendition, a normalised form) is a std::u32string, one element per Unicode
// code point, so an offset is an index. Values, types, messages and JSON are
// UTF-8 std::string; platform/unicode.h converts between the two.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// One value a detector proposes. An absent type reads as "PII" in span
// collection; the service's cleaning of returned items defaults it to "OTHER".
struct ProposalItem {
  std::string text;
  std::optional<std::string> type;
  bool operator==(const ProposalItem&) const = default;
};

// One record of the raw proposal list; a record without items adds nothing.
struct ProposalRecord {
  std::optional<std::vector<ProposalItem>> items;
};
using RawProposals = std::vector<ProposalRecord>;

// A half-open range [start, end) of code points of the source text, the type
// it is redacted as, and its canonical value (its key in the PerValue record).
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string type;
  std::string value;
  bool operator==(const Span&) const = default;
};

struct ValueRecord {
  std::string type;
  int count = 0;  // spans spliced for the value, possibly 0
  bool operator==(const ValueRecord&) const = default;
};

// Insertion-ordered map from canonical value to its record.
class PerValue {
 public:
  using Entry = std::pair<std::string, ValueRecord>;

  // The record of `value`, inserted at the end (with `type`, count 0) if absent.
  ValueRecord& upsert(const std::string& value, const std::string& type) {
    auto it = index_.find(value);
    if (it != index_.end()) return entries_[it->second].second;
    index_.emplace(value, entries_.size());
    entries_.push_back({value, ValueRecord{type, 0}});
    return entries_.back().second;
  }
  const ValueRecord* find(const std::string& value) const {
    auto it = index_.find(value);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  ValueRecord* find(const std::string& value) {
    auto it = index_.find(value);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const std::string& value) const { return index_.count(value) != 0; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const PerValue& o) const { return entries_ == o.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// (value, type) -> the text written in place of one span. The default writes
// "[" + type + "]".
using Replacer = std::function<std::string(const std::string& value, const std::string& type)>;

// (phase, done, total): `done` units of `total` finished. Phases: "chunks",
// "pages", "check", "seal". May throw to cancel.
using ProgressFn = std::function<void(std::string_view phase, int done, int total)>;

}  // namespace engine
