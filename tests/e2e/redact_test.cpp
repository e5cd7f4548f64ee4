// POST /redact against the real binary: fresh detection with the tiny model,
// review re-runs without any model, and every refusal of the route.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tiny_model.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // answers keep their key order

const std::string kText =
    "Statement for Mira Tollan\nEmail mira.tollan@example.com, phone 0412 345 678.\n"
    "Card 4111 1111 1111 1111 paid $168.82 to Harbour Freight Pty Ltd.\n";

class Redact : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_dir_ = new std::string((fs::temp_directory_path() / ("redact_e2e_model_" + std::to_string(::getpid()))).string());
    platform::write_tiny_model(*model_dir_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*model_dir_);
    delete model_dir_;
  }
  static Options with_model() { return Options{.env = {{"FT_MODEL", *model_dir_}, {"FT_MAXTOK", "8"}}}; }
  // The student model alone, without the built-in tagger: for tests of what the
  // route does with proposals rather than of what is proposed.
  static Options student_only() {
    Options o = with_model();
    o.env["PII_TAGGER"] = "0";
    return o;
  }
  static Options without_model() { return Options{.env = {{"FT_MODEL", *model_dir_ + "/missing"}}}; }

  static json post(SidecarProcess& svc, const json& body, int* status = nullptr) {
    auto res = svc.client().Post("/redact", body.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return json();
    if (status) *status = res->status;
    return json::parse(res->body);
  }
  static std::string* model_dir_;
};
std::string* Redact::model_dir_ = nullptr;

TEST_F(Redact, FreshDetectionInTagMode) {
  SidecarProcess svc(with_model());
  ASSERT_TRUE(svc.wait_model_ready());
  int status = 0;
  json r = post(svc, {{"text", kText}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  const std::string red = r["redacted"];
  // The nets and the organisation detector find these whatever the tiny model
  // says; the name comes from the built-in tagger, whose items are added to the
  // student model's.
  EXPECT_EQ(red.find("Mira Tollan"), std::string::npos) << red;
  EXPECT_EQ(red.find("mira.tollan@example.com"), std::string::npos) << red;
  EXPECT_EQ(red.find("0412 345 678"), std::string::npos) << red;
  EXPECT_EQ(red.find("4111 1111 1111 1111"), std::string::npos) << red;
  EXPECT_EQ(red.find("Harbour Freight"), std::string::npos) << red;
  EXPECT_NE(red.find("[EMAIL]"), std::string::npos) << red;
  EXPECT_NE(red.find("$168.82"), std::string::npos) << red;  // money stays
  EXPECT_EQ(std::count(red.begin(), red.end(), '\n'), 3);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "redacted", "values", "dropped", "items", "gate", "kept_by_setting"}));
  EXPECT_EQ(r["kind"], "text");
  EXPECT_EQ(r["gate"]["ok"], true);
  EXPECT_EQ(r["gate"]["vacuous"], false);
  EXPECT_GE(r["gate"]["n_redacted"].get<int>(), 4);
}

// Out of the box: no student model, the built-in tagger is the model.
TEST_F(Redact, WithoutAStudentModelTheBuiltInTaggerRedactsALetter) {
  SidecarProcess svc(Options{.env = {{"FT_MODEL", std::nullopt}}});
  ASSERT_TRUE(eventually([&] {
    auto h = svc.client().Get("/health");
    return h && json::parse(h->body) == json{{"ok", true}, {"model_ready", true}, {"model_error", nullptr}};
  }, std::chrono::seconds(60)));
  const std::string letter =
      "Dear Mr John A Citizen,\n\nRe: your tax return\n\n"
      "We write to you at Unit 4, 12 Wattle Street, Carlton VIC 3053 about your return.\n"
      "Date of birth: 14/02/1978\nTax file number: 123 456 782\n\n"
      "Yours sincerely,\nAustralian Taxation Office\n";
  int status = 0;
  json r = post(svc, {{"text", letter}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  const std::string red = r["redacted"];
  for (const char* gone : {"John", "Citizen", "Wattle", "Carlton", "3053", "14/02/1978", "123 456 782"})
    EXPECT_EQ(red.find(gone), std::string::npos) << gone << " in " << red;
  EXPECT_NE(red.find("Australian Taxation Office"), std::string::npos) << red;
  EXPECT_EQ(r["gate"]["ok"], true);
}

// The letter a new user tried first: only the personal values go, in both
// modes, and none of its ordinary words.
TEST_F(Redact, ALetterLosesItsValuesAndKeepsItsWords) {
  SidecarProcess svc(Options{.env = {{"FT_MODEL", std::nullopt}}});
  ASSERT_TRUE(svc.wait_model_ready());
  const std::string letter =
      "Dear Mrs Tollan,\n\nThank you for your call on Tuesday about your claim. We have reviewed your policy\n"
      "and can confirm that your claim for the water damage at 14 Harbour Street, Balmain NSW 2041\n"
      "has been approved. Payment of $780 per week will start on 2 November 2026.\n\n"
      "If you have any questions, please give Ed or me a call on 02 9876 5432.\n\n"
      "Kind regards,\n\nPriya Raman\nClaims Officer\n";
  for (const char* mode : {"tag", "pseudo"}) {
    SCOPED_TRACE(mode);
    int status = 0;
    json r = post(svc, {{"text", letter}, {"mode", mode}}, &status);
    ASSERT_EQ(status, 200) << r.dump();
    const std::string red = r["redacted"];
    for (const char* kept : {"Thank you for your call on Tuesday about your claim. We have reviewed your policy",
                             "Payment of $780 per week will start on 2 November 2026.", "If you have any questions, please give",
                             "or me a call on", "Kind regards,", "Claims Officer"})
      EXPECT_NE(red.find(kept), std::string::npos) << kept << " not in " << red;
    for (const char* gone : {"Tollan", "Harbour Street", "Balmain", "2041", "9876 5432", "Priya", "Raman"})
      EXPECT_EQ(red.find(gone), std::string::npos) << gone << " in " << red;
    EXPECT_EQ(r["gate"]["ok"], true);
  }
}

TEST_F(Redact, PseudoModeRecordsFakesAndSkipTypesKeepValuesVisible) {
  // The tagger may also claim the e-mail address under another type, which
  // keeps it hidden: that rule is not what this test is about.
  SidecarProcess svc(student_only());
  ASSERT_TRUE(svc.wait_model_ready());
  json r = post(svc, {{"text", kText}, {"mode", "pseudo"}, {"skip_types", {"email"}}});
  const std::string red = r["redacted"];
  EXPECT_NE(red.find("mira.tollan@example.com"), std::string::npos) << red;  // left visible
  EXPECT_EQ(red.find("0412 345 678"), std::string::npos) << red;
  EXPECT_EQ(red.find("[PHONE_NUMBER]"), std::string::npos) << red;  // a fake, not a tag
  ASSERT_TRUE(r.contains("pairs") && r.contains("types"));
  bool phone_recorded = false;
  for (auto& [fake, real] : r["pairs"].items()) {
    EXPECT_NE(red.find(fake), std::string::npos) << fake;
    if (real == "0412 345 678") phone_recorded = true;
  }
  EXPECT_TRUE(phone_recorded) << r["pairs"].dump();
  EXPECT_EQ(r["kept_by_setting"], json::parse(R"([{"text": "mira.tollan@example.com", "type": "EMAIL"}])"));
}

TEST_F(Redact, ReviewRerunNeedsNoModel) {
  SidecarProcess svc(without_model());
  ASSERT_TRUE(eventually([&] {
    auto h = svc.client().Get("/health");
    return h && json::parse(h->body)["model_error"].is_string();
  }));
  int status = 0;
  json r = post(svc, {{"text", kText},
                      {"items", {{{"text", "Mira Tollan"}}, {{"text", ""}, {"type", "PERSON"}}, {{"text", "Zed"}, {"type", "PERSON"}, {"x", 1}}}},
                      {"skip_types", {"OTHER"}}},
                &status);
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["redacted"].get<std::string>().substr(0, 25), "Statement for [OTHER]\nEma");
  EXPECT_EQ(r["items"], json::parse(R"([{"text": "Mira Tollan", "type": "OTHER"}, {"text": "Zed", "type": "PERSON"}])"));
  EXPECT_FALSE(r.contains("kept_by_setting"));
  EXPECT_FALSE(r.contains("pairs"));

  // Labels proposed as names leave "Phone" inside "[PHONE_NUMBER]": the
  // redaction's own tag, not a survivor, so the copy is delivered.
  r = post(svc, {{"text", "Phone 0412 345 678"},
                 {"items", {{{"text", "Phone"}, {"type", "PERSON"}}, {{"text", "0412 345 678"}, {"type", "PHONE_NUMBER"}}}}},
           &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(r["redacted"], "[PERSON] [PHONE_NUMBER]");
  EXPECT_EQ(r["gate"]["ok"], true) << r["gate"].dump();

  r = post(svc, {{"text", "nothing to do"}, {"items", json::array()}, {"mode", "pseudo"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(r["redacted"], "nothing to do");
  EXPECT_EQ(r["values"], json::array());
  EXPECT_EQ(r["gate"]["vacuous"], true);
  EXPECT_EQ(r["pairs"], json::object());
  EXPECT_EQ(r["types"], json::object());
}

TEST_F(Redact, Refusals) {
  SidecarProcess svc(without_model());
  ASSERT_TRUE(eventually([&] {
    auto h = svc.client().Get("/health");
    return h && json::parse(h->body)["model_error"].is_string();
  }));
  const std::string load_error = json::parse(svc.client().Get("/health")->body)["model_error"];
  struct Case { std::string name; json body; int status; json detail; };
  const std::vector<Case> cases = {
      {"unknown mode first", {{"text", " "}, {"mode", "blackout"}}, 422, "unknown mode 'blackout'"},
      {"blank text before the model", {{"text", " \n\t"}}, 422, "empty text"},
      {"model failed", {{"text", "Mira"}}, 503, load_error},
      {"65 skip types", {{"text", "x"}, {"skip_types", std::vector<std::string>(65, "A")}}, 422,
       "skip_types must be a short list of type names"},
      {"41 characters", {{"text", "x"}, {"skip_types", {std::string(41, 'A')}}}, 422,
       "skip_types must be a short list of type names"},
      {"skip types with items still validated", {{"text", "x"}, {"items", json::array()}, {"skip_types", {std::string(41, 'A')}}},
       422, "skip_types must be a short list of type names"},
      {"64 of 40 pass", {{"text", "x"}, {"items", json::array()}, {"skip_types", std::vector<std::string>(64, std::string(40, 'A'))}},
       200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    json r = post(svc, c.body, &status);
    EXPECT_EQ(status, c.status) << r.dump();
    if (!c.detail.is_null()) EXPECT_EQ(r["detail"], c.detail);
  }
  // Bodies that do not match the declared fields get a list of field errors.
  for (const json& body : {json{{"mode", "tag"}}, json{{"text", "x"}, {"skip_types", {1}}}}) {
    int status = 0;
    json r = post(svc, body, &status);
    EXPECT_EQ(status, 422) << body.dump();
    EXPECT_TRUE(r["detail"].is_array()) << r.dump();
  }
}

// A model whose ft_meta.json is a FIFO nobody writes to: its load never settles.
TEST_F(Redact, WhileTheModelLoadsFreshDetectionIsRefusedAndReviewRerunsWork) {
  const fs::path dir = fs::temp_directory_path() / ("redact_e2e_loading_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "ft_meta.json").c_str(), 0600), 0);
  {
    SidecarProcess svc(Options{.env = {{"FT_MODEL", dir.string()}}});
    auto h = json::parse(svc.client().Get("/health")->body);
    EXPECT_EQ(h["model_ready"], false);
    EXPECT_TRUE(h["model_error"].is_null());
    int status = 0;
    json r = post(svc, {{"text", kText}}, &status);
    EXPECT_EQ(status, 503);
    EXPECT_EQ(r["detail"], "model still loading");
    r = post(svc, {{"text", kText}, {"items", {{{"text", "Mira Tollan"}, {"type", "PERSON"}}}}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(r["gate"]["n_redacted"], 1);
    // A reload while a load is in flight starts nothing and still answers ok.
    auto res = svc.client().Post("/reload_model", "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"ok":true})");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sidecar::e2e
