#include "sidecar/job_routes.h"

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>

#include "sidecar/file_driver.h"
#include "sidecar/jobs.h"
#include "sidecar/staging.h"

namespace sidecar {
namespace {

constexpr const char* kJobPath = R"(/jobs/([^/]+))";
// The scheduling priority of a job's thread (and the OCR children it starts).
constexpr int kJobNice = 10;

HttpError job_not_found() { return HttpError(404, "job not found"); }

// Creates the job's record and starts its thread, which does not keep the
// process alive. There is no queue and no limit on jobs running together.
// `upload` is the upload's reservation in the upload budget, taken before its
// bytes were read; the job holds it until it ends.
std::string start_job(Service& svc, FileRequest request, bool hold, std::shared_ptr<void> upload) {
  std::string id;
  {
    std::lock_guard lk(svc.jobs.jobs_lock);
    if (svc.jobs.stopping.load()) throw HttpError(503, "the service is stopping");
    do id = new_job_id();
    while (svc.jobs.JOBS.count(id));
    JobRecord& job = svc.jobs.JOBS[id];
    job.created = now_seconds();
    job.hold = hold;
    ++svc.jobs.running_threads;  // counted out by run_job
  }
  try {
    std::thread([&svc, id, upload = std::move(upload), request = std::move(request)] {
      // Background work yields the processor to requests (and /health).
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kJobNice);
      detail::run_job(svc.jobs, id, svc.cfg.STAGED_DIR, svc.cfg.PREVIEW_HOLD_BUDGET,
                      [&](const StageFn& progress) {
                        return do_redact_file(svc, request, Destination::job(id), progress);
                      });
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no job: a record nobody would ever finish must not stay.
    std::lock_guard lk(svc.jobs.jobs_lock);
    svc.jobs.JOBS.erase(id);
    --svc.jobs.running_threads;
    throw;
  }
  return id;
}

}  // namespace

void add_job_routes(Service& svc) {
  svc.http.Post("/jobs/redact_file", [&svc](const Request& req, Response& res,
                                            const ContentReader& reader) {
    // The mode is refused before the upload is read.
    UploadForm form = read_upload(req, reader, [](const UploadForm& f) { form_mode(f); });
    const std::string mode = form_mode(form);
    FileRequest request;
    request.items = parse_items_form(form.field("items"));
    request.skip = parse_skip_form(form.field("skip_types"));
    request.name = detail::safe_name(form.file_name);
    request.mode = mode;
    request.deep_gate = form_bool(form, "deep_gate");
    const bool hold = form_bool(form, "hold");
    request.data = std::move(form.data);

    detail::prune_jobs(svc.jobs, svc.cfg.STAGED_DIR);
    send_json(res, Json{{"job_id", start_job(svc, std::move(request), hold, req.body_hold)}});
  });

  svc.http.Get(kJobPath, [&svc](const Request& req, Response& res) {
    Json view;
    {
      std::lock_guard lk(svc.jobs.jobs_lock);
      auto it = svc.jobs.JOBS.find(req.matches[1]);
      if (it == svc.jobs.JOBS.end()) throw job_not_found();
      view = job_view(it->second, now_seconds());
    }
    send_json(res, view);
  });

  svc.http.Get(std::string(kJobPath) + "/result", [&svc](const Request& req,
                                                         Response& res) {
    const std::string id = req.matches[1];
    JobResult result;
    {
      std::lock_guard lk(svc.jobs.jobs_lock);
      auto it = svc.jobs.JOBS.find(id);
      if (it == svc.jobs.JOBS.end())
        throw HttpError(404, Json{{"error", "job not found"}, {"code", "no_job"}});
      if (!it->second.result)
        throw HttpError(409, Json{{"error", "this job has no result"}, {"code", "no_result"}});
      result = it->second.result;
      it->second.viewed = now_seconds();
    }
    // This fetch counts as the most recent view, so its own pictures go last.
    detail::enforce_page_budget(svc.jobs, svc.cfg.PREVIEW_HOLD_BUDGET);
    {
      std::lock_guard lk(svc.jobs.jobs_lock);
      auto it = svc.jobs.JOBS.find(id);
      if (it != svc.jobs.JOBS.end() && it->second.result) result = it->second.result;
    }
    send_json(res, encode_pages(*result));
  });

  svc.http.Post(std::string(kJobPath) + "/release", [&svc](const Request& req,
                                                          Response& res) {
    detail::job_update(svc.jobs, req.matches[1], [](JobRecord& job) { job.hold = false; });
    send_json(res, Json{{"ok", true}});
  });

  svc.http.Post(std::string(kJobPath) + "/cancel", [&svc](const Request& req,
                                                         Response& res) {
    {
      std::lock_guard lk(svc.jobs.jobs_lock);
      auto it = svc.jobs.JOBS.find(req.matches[1]);
      if (it == svc.jobs.JOBS.end()) throw job_not_found();
      it->second.cancel = true;
    }
    send_json(res, Json{{"ok", true}});
  });
}

}  // namespace sidecar
