#pragma once
// Names known by their context alone: a given name right after a word for a
// relative or carer ("Her husband Margareta can be reached ...", "my
// daughter Aisha", "his partner, Tom,"), the name between a request to get
// in touch and a phone number or e-mail address ("Call Mira Tollan on 0412
// 345 678."), and the name after a form's name label ("SURNAME OR FAMILY
// NAME AMATO"). The built-in tagger misses a lone name in such places; these
// narrow rules catch it.
//
//   for (const ProposalItem& it : context_name_items(text)) ...   // PERSON
//
// A name is one to three capitalised words on the line; a common word
// ("my husband and I", "Her husband Works ...") or a public body ("Contact
// Centrelink on 13 ...") is no name. Over-redaction is possible and
// tolerated; span collection still applies its guards.
//
// Pure and safe to call from any thread; time is linear in the text.
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace engine {

// The PERSON items of `text`: the names after relation words, then those of
// contact requests, then those after name labels, each in document order;
// each text once.
std::vector<ProposalItem> context_name_items(std::u32string_view text);

}  // namespace engine
