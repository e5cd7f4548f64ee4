/*
 * Translates entity labels from several vocabularies into one set of buckets, and buckets into the
 * types used for redaction. Lookups read constant tables, and a label with no usable result comes
 * back as OTHER or nullopt, depending on the function. gold_to_target and ai4_train_bucket also
 * weigh a scope and keep only CORE. The tables are filled during static initialization, so no
 * other file's static initializer may call these functions.
 */
#include "engine/ft/ft_labels.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/unicode.h"

namespace engine {
namespace {

// Keyed by target label and matched with exact case. ORG and QUASI have no entry, so redact_type
// gives nullopt and parse_items keeps the type as the model wrote it.
const std::map<std::string, std::string, std::less<>> REDACT_TYPE = {
    {"PERSON", "PERSON"},       {"ADDRESS", "STREET_ADDRESS"}, {"EMAIL", "EMAIL"},
    {"PHONE", "PHONE_NUMBER"},  {"DOB", "DATE_OF_BIRTH"},      {"GOV_ID", "NATIONAL_ID"},
    {"FIN_ACCT", "BANK_ACCOUNT"}, {"DIGITAL", "USERNAME"},     {"ORG_PRIVATE", "ORGANIZATION"},
    {"OTHER", "PII"},
};

// Keys must be lower-case because bucket lower-cases the label first. "company" gives ORG, which
// is not a target label, so gold_to_target drops it.
const std::map<std::string, std::string, std::less<>> BUCKET = {
    {"name", "PERSON"}, {"first_name", "PERSON"}, {"last_name", "PERSON"},
    {"street_address", "ADDRESS"}, {"email", "EMAIL"}, {"phone_number", "PHONE"},
    {"date_of_birth", "DOB"}, {"ssn", "GOV_ID"}, {"driver_license_number", "GOV_ID"},
    {"passport_number", "GOV_ID"}, {"national_id", "GOV_ID"}, {"tax_id", "GOV_ID"},
    {"tax_number", "GOV_ID"}, {"bank_routing_number", "FIN_ACCT"}, {"account_number", "FIN_ACCT"},
    {"account_pin", "FIN_ACCT"}, {"credit_card_number", "FIN_ACCT"},
    {"credit_card_security_code", "FIN_ACCT"}, {"iban", "FIN_ACCT"}, {"swift_bic_code", "FIN_ACCT"},
    {"customer_id", "FIN_ACCT"}, {"employee_id", "FIN_ACCT"}, {"user_name", "DIGITAL"},
    {"password", "DIGITAL"}, {"api_key", "DIGITAL"}, {"ipv4", "DIGITAL"}, {"ipv6", "DIGITAL"},
    {"company", "ORG"}, {"date", "QUASI"}, {"time", "QUASI"}, {"date_time", "QUASI"},
    {"local_latlng", "QUASI"}, {"age", "QUASI"}, {"gender", "QUASI"}, {"id_num", "GOV_ID"},
    {"url", "DIGITAL"}, {"username", "DIGITAL"}, {"phone_num", "PHONE"}, {"address", "ADDRESS"},
    {"bban", "FIN_ACCT"},
};

// Keys must be upper-case, as fourb_type_to_bucket upper-cases its input. An unlisted type has no
// bucket here, whereas bucket falls back to OTHER.
const std::map<std::string, std::string, std::less<>> FOURB_TYPE_TO_BUCKET = {
    {"PERSON", "PERSON"}, {"ORGANIZATION", "ORG_PRIVATE"}, {"EMAIL", "EMAIL"},
    {"PHONE_NUMBER", "PHONE"}, {"STREET_ADDRESS", "ADDRESS"}, {"CITY", "ADDRESS"},
    {"STATE", "ADDRESS"}, {"POSTCODE", "ADDRESS"}, {"LOCATION", "ADDRESS"},
    {"DATE_OF_BIRTH", "DOB"}, {"BANK_ACCOUNT", "FIN_ACCT"}, {"CREDIT_CARD", "FIN_ACCT"},
    {"IBAN_OR_SWIFT", "FIN_ACCT"}, {"TAX_FILE_NUMBER", "GOV_ID"}, {"BUSINESS_NUMBER", "GOV_ID"},
    {"COMPANY_NUMBER", "GOV_ID"}, {"MEDICARE_NUMBER", "GOV_ID"}, {"PASSPORT_NUMBER", "GOV_ID"},
    {"DRIVERS_LICENSE", "GOV_ID"}, {"NATIONAL_ID", "GOV_ID"}, {"REFERENCE_NUMBER", "GOV_ID"},
    {"VEHICLE_ID", "GOV_ID"}, {"IP_ADDRESS", "DIGITAL"}, {"MAC_ADDRESS", "DIGITAL"},
    {"USERNAME", "DIGITAL"}, {"PASSWORD_SECRET", "DIGITAL"}, {"URL", "DIGITAL"},
};

// AI4Privacy raw label -> (bucket, scope); unlisted labels are (OTHER, CORE).
const std::map<std::string, std::pair<std::string, std::string>, std::less<>> LABEL_MAP = [] {
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> m;
  auto put = [&](std::initializer_list<const char*> labels, const char* b, const char* s) {
    for (const char* l : labels) m[l] = {b, s};
  };
  put({"GIVENNAME1", "GIVENNAME2", "LASTNAME1", "LASTNAME2", "LASTNAME3"}, "PERSON", "CORE");
  put({"EMAIL"}, "EMAIL", "CORE");
  put({"TEL"}, "PHONE", "CORE");
  put({"USERNAME", "IP", "PASS"}, "DIGITAL", "CORE");
  put({"SOCIALNUMBER", "IDCARD", "DRIVERLICENSE", "PASSPORT"}, "GOV_ID", "CORE");
  put({"STREET", "BUILDING", "SECADDRESS"}, "ADDRESS", "CORE");
  put({"BOD"}, "DOB", "CORE");
  // CITY, STATE and POSTCODE are QUASI here, yet ai4_train_bucket returns ADDRESS for them because
  // it checks GEO_TO_ADDRESS first. COUNTRY is not in that set and is dropped.
  put({"CITY", "STATE", "COUNTRY", "POSTCODE", "GEOCOORD", "DATE", "TIME", "SEX", "TITLE"}, "QUASI", "QUASI");
  return m;
}();

const std::set<std::string, std::less<>> GEO_TO_ADDRESS = {"CITY", "STATE", "POSTCODE"};

const std::set<std::string, std::less<>> CORE_BUCKETS = {"DOB", "EMAIL", "PHONE", "GOV_ID",
                                                         "PERSON", "ADDRESS", "DIGITAL", "FIN_ACCT"};

// Whatever is not ORG or QUASI is CORE, OTHER included, so unknown labels stay in scope.
std::string scope_of_bucket(std::string_view b) {
  if (b == "ORG") return "ORG";
  if (b == "QUASI") return "QUASI";
  return "CORE";
}

// Python-style int() of a JSON number or numeric string.
long long to_int(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  // Text without a leading number makes stoll throw, and the exception leaves gold_to_target.
  if (v.is_string()) return std::stoll(v.get<std::string>());
  throw std::invalid_argument("gold offset is not a number");
}

}  // namespace

std::optional<std::string> redact_type(std::string_view b) {
  auto it = REDACT_TYPE.find(b);
  if (it == REDACT_TYPE.end()) return std::nullopt;
  return it->second;
}

const std::vector<std::string>& target_labels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> v(CORE_BUCKETS.begin(), CORE_BUCKETS.end());
    v.push_back("OTHER");
    v.push_back("ORG_PRIVATE");
    // The two labels are appended out of order; sorting puts ORG_PRIVATE between GOV_ID and OTHER.
    std::sort(v.begin(), v.end());
    return v;
  }();
  return labels;
}

bool is_target_label(std::string_view b) {
  const auto& t = target_labels();
  return std::find(t.begin(), t.end(), b) != t.end();
}

const std::vector<std::string>& bucket_order() {
  // Differs from the target labels: it holds ORG and QUASI and has no ORG_PRIVATE.
  static const std::vector<std::string> order = {"PERSON", "ADDRESS", "EMAIL", "PHONE",
                                                 "DOB", "GOV_ID", "FIN_ACCT", "DIGITAL",
                                                 "OTHER", "ORG", "QUASI"};
  return order;
}

bool is_core_bucket(std::string_view b) { return CORE_BUCKETS.count(b) != 0; }

std::string bucket(std::string_view label) {
  auto it = BUCKET.find(platform::lower(label));
  return it == BUCKET.end() ? "OTHER" : it->second;
}

std::string scope(std::string_view label) { return scope_of_bucket(bucket(label)); }

std::optional<std::tuple<long long, long long, std::string>> gold_to_target(const nlohmann::json& e) {
  if (!e.is_array() || e.size() < 3) return std::nullopt;
  // Runs before the label is judged, so a bad offset throws even in an entry that would be
  // dropped.
  const long long s = to_int(e[0]), end = to_int(e[1]);
  std::string b, sc;
  // A fourth element means the entry already carries bucket and scope; with three, the third is a
  // raw label. [0, 4, "first_name"] gives (0, 4, "PERSON"), while [5, 9, "company"] has scope ORG
  // and gives nullopt.
  if (e.size() >= 4) {
    b = e[2].is_string() ? e[2].get<std::string>() : e[2].dump();
    sc = e[3].is_string() ? e[3].get<std::string>() : e[3].dump();
  } else {
    const std::string label = e[2].is_string() ? e[2].get<std::string>() : e[2].dump();
    b = bucket(label);
    sc = scope(label);
  }
  // Both tests count: a four-element entry can pair CORE with a bucket outside the target labels.
  if (sc != "CORE" || !is_target_label(b)) return std::nullopt;
  return std::make_tuple(s, end, b);
}

std::optional<std::string> fourb_type_to_bucket(std::optional<std::string_view> type) {
  auto it = FOURB_TYPE_TO_BUCKET.find(platform::upper(type.value_or("")));
  if (it == FOURB_TYPE_TO_BUCKET.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ai4_train_bucket(std::optional<std::string_view> label) {
  const std::string l = platform::upper(label.value_or(""));
  if (GEO_TO_ADDRESS.count(l)) return "ADDRESS";
  auto it = LABEL_MAP.find(l);
  // The conditional yields a temporary pair on both branches, and the const reference keeps it
  // alive to the end of the function. An unlisted label gives OTHER, while "DATE" is QUASI and
  // returns nullopt.
  const auto& [b, sc] = it == LABEL_MAP.end() ? std::pair<std::string, std::string>{"OTHER", "CORE"} : it->second;
  if (sc != "CORE") return std::nullopt;
  return b;
}

}  // namespace engine
