#pragma once
// The two chat messages the student model was trained on. Inference and the
// training export build them here, byte for byte the same.
#include <string>
#include <string_view>

namespace engine {

// The system message.
inline constexpr std::string_view SYSTEM_PROMPT = "You are a precise PII detector for documents.";

// The fixed head of the user message; the chunk follows it after a line feed,
// then a line feed and three double quotes close the message.
inline constexpr std::string_view USER_PROMPT_HEAD = R"PROMPT(From the TEXT, extract every span that is one of these PII types:
- PERSON: a person's name (given or family)
- ADDRESS: any location identifying where someone is — a street address (street, building, unit/apt), OR a city/suburb, state/region, or postcode
- EMAIL: an email address
- PHONE: a phone or fax number
- DOB: a date of birth
- GOV_ID: a government or personal ID number (SSN, passport, driver licence, tax/national ID, Australian ABN/ACN/TFN/Medicare)
- FIN_ACCT: a financial account identifier (bank account, routing/BSB, card number, IBAN/SWIFT)
- DIGITAL: a digital identifier (username, password, PIN, API key, IP address, personal URL)
- ORG_PRIVATE: a PRIVATE company, trust, or firm name (e.g. "Smith Family Trust", "Acme Pty Ltd") — NOT a publicly listed company, bank, fund manager, broker, stock exchange, ETF, market index, or government body
- OTHER: any other directly identifying personal information

Copy each "text" verbatim from the TEXT (character-for-character). Do NOT extract
dollar amounts, percentages, headings, generic form labels, ordinary dates (only a
date of birth), or PUBLIC/listed organisations (banks, fund managers, exchanges,
ETFs, government agencies such as the ATO). Return JSON
{"entities": [{"text": "...", "type": "<TYPE>"}]}; if none, return {"entities": []}.

TEXT:
""")PROMPT";

// The user message for one chunk (UTF-8), ending without a line feed.
std::string user_message(std::string_view chunk_utf8);

}  // namespace engine
