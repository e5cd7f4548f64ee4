#pragma once
// Calls of the job routes for end-to-end tests: start a job with a multipart
// upload, read its status and result, save and discard, and a model folder
// whose load never finishes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "sidecar_process.h"

namespace sidecar::e2e {

using json = nlohmann::ordered_json;  // answers keep their key order

struct Answer {
  int status = 0;
  json body;
};

inline Answer answer_of(const Result& res) {
  if (!res) return {0, json()};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// POST /jobs/redact_file with the upload `name` holding `data` and `fields`.
inline Answer post_job(const SidecarProcess& svc, const std::string& name, const std::string& data,
                       const std::map<std::string, std::string>& fields = {}) {
  FormItems form;
  for (const auto& [k, v] : fields) form.push_back({k, v, "", ""});
  form.push_back({"file", data, name, "application/octet-stream"});
  return answer_of(svc.client().Post("/jobs/redact_file", form));
}

// Starts a job and returns its id; fails the test when it was refused.
inline std::string start_job(const SidecarProcess& svc, const std::string& name,
                             const std::string& data,
                             const std::map<std::string, std::string>& fields = {}) {
  Answer a = post_job(svc, name, data, fields);
  EXPECT_EQ(a.status, 200) << a.body.dump();
  return a.status == 200 ? a.body["job_id"].get<std::string>() : std::string();
}

inline Answer get(const SidecarProcess& svc, const std::string& path) {
  return answer_of(svc.client().Get(path));
}

// POST with URL-encoded form fields (an empty body when there are none).
inline Answer post_form(const SidecarProcess& svc, const std::string& path,
                        const std::map<std::string, std::string>& fields = {}) {
  Params params(fields.begin(), fields.end());
  return answer_of(svc.client().Post(path, params));
}

inline json job_status(const SidecarProcess& svc, const std::string& id) {
  return get(svc, "/jobs/" + id).body;
}

// Polls the job until it is done; its last status (done false after `limit`).
inline json wait_done(const SidecarProcess& svc, const std::string& id,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  json st;
  eventually([&] { return (st = job_status(svc, id))["done"] == true; }, limit);
  return st;
}

// The service's staging folder for job `id`.
inline std::string staged_folder(const SidecarProcess& svc, const std::string& id) {
  return svc.app() + "/cache/staged/" + id;
}

// Names of the entries of `dir` ("" when it is missing), sorted, joined by "|".
inline std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A model folder whose load blocks for as long as the service lives: its
// ft_meta.json is a FIFO that nobody ever writes to, so opening it waits.
inline std::string never_loading_model(const std::string& root) {
  const std::string dir = root + "/stuck_model";
  std::filesystem::create_directories(dir);
  ::mkfifo((dir + "/ft_meta.json").c_str(), 0600);
  return dir;
}

}  // namespace sidecar::e2e
