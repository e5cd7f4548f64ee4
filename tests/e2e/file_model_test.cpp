// POST /redact_file with fresh detection, on the tiny model the test writes:
// the nets find structured values whatever the model says, and the skip
// setting keeps a type visible in a .docx copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "docx_fixture.h"
#include "platform/tiny_model.h"
#include "sidecar_process.h"

namespace sidecar::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Returns the main document part of a .docx, or an empty string if there is none. The test also
// searches for a value that must be present, so a missing part cannot pass unnoticed.
std::string document_xml(const std::string& docx) {
  for (const platform::ZipEntry& e : platform::read_zip(docx))
    if (e.name == "word/document.xml") return e.data;
  return "";
}

TEST(FileRoutesWithModel, DocxSkipTypesStayInTheCopyAndAreListed) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const std::string root = fs::temp_directory_path() / ("file_model_e2e_" + std::to_string(::getpid()));
  fs::create_directories(root + "/out");
  // Written before the service starts, because its path is handed over in the environment at
  // launch.
  platform::write_tiny_model(root + "/model");
  SidecarProcess svc(Options{.env = {{"FT_MODEL", root + "/model"}, {"FT_MAXTOK", "8"}}});
  ASSERT_TRUE(svc.wait_model_ready());

  // One value of a skipped type and one of another type, in separate paragraphs, so one copy shows
  // both outcomes.
  const std::string docx = fixture::DocxFixture{}
                               .body(fixture::para({"Email mira.tollan@example.com"}) +
                                     fixture::para({"Card 4111 1111 1111 1111"}))
                               .bytes();
  auto res = svc.client().Post("/redact_file", FormItems{
                                                   {"skip_types", R"(["email"])", "", ""},
                                                   {"save_dir", root + "/out", "", ""},
                                                   {"file", docx, "Card.docx", ""},
                                               });
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json r = json::parse(res->body);
  EXPECT_EQ(r["kind"], "docx");
  // The setting was sent as "email" and comes back as EMAIL, so case must not matter. The card
  // number must not appear in this list.
  EXPECT_EQ(r["kept_by_setting"], json::parse(R"([{"text": "mira.tollan@example.com", "type": "EMAIL"}])"));
  // Asserted because the file at this path is opened next.
  ASSERT_EQ(r["saved_path"], root + "/out/Card (redacted).docx");
  std::ifstream in(r["saved_path"].get<std::string>(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string xml = document_xml(ss.str());
  EXPECT_NE(xml.find("mira.tollan@example.com"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("4111 1111 1111 1111"), std::string::npos) << xml;
  // Searches for the first four digits alone, so a partly hidden number fails too.
  EXPECT_EQ(r["redacted"].get<std::string>().find("4111"), std::string::npos) << r.dump();
  fs::remove_all(root);
}

}  // namespace
}  // namespace sidecar::e2e
