#pragma once
// Organisation detection: every span that pairs a distinctive name with a
// legal form ('Smith Family Trust', 'Acme Holdings Pty Ltd', 'Northwind
// Corporation'). In the tax, financial and legal documents the engine serves,
// a private organisation that must be redacted almost always carries its
// legal form on its face, while public bodies, courts, Acts and tax concepts
// carry none and so are never candidates. Whether a candidate is public is
// decided later, by is_public_org (org_gazetteer.h) in span collection.
//
// Pure and safe to call from any thread.
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace engine {

// The organisation proposals of `text` as ORGANIZATION items, in document
// order, at most one per lower-cased text. A candidate never spans a line
// break; leading heading and function words are trimmed off it ('Annual
// Financial Report Of The Smith Family Trust' gives 'Smith Family Trust'),
// and one made only of legal-form, generic or boilerplate words ('Family
// Trust', 'Managed Fund') is not proposed.
std::vector<ProposalItem> org_items(std::u32string_view text);

}  // namespace engine
