/*
 * Converts platform replies about releases, jobs and events between JSON and plain records. Each
 * read names the keys it knows in a RecordReader and then fills its record by position; each
 * to_json writes an object under the same camelCase keys. DeploymentAccepted joins the first two:
 * it reads a named release and job and answers them as an array.
 */
#include "services/cloud/views/release_views.hpp"

#include "core/json.hpp"
#include "core/view_json.hpp"

namespace qorva {

// The braced list fills members by position, so its order must match the struct's declaration.
// Swapping two of the six required strings would still compile and leave values under the wrong
// names.
ReleaseView ReleaseView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "ReleaseView",
                             {"id", "projectId", "subdomain", "objectPrefix", "manifestSha256", "status", "createdAt",
                              "activatedAt"},
                             path);
    return {fields.required<std::uint64_t>("id"), fields.required<std::string>("projectId"), fields.required<std::string>("subdomain"),
            fields.required<std::string>("objectPrefix"),   fields.required<std::string>("manifestSha256"), fields.required<std::string>("status"),
            fields.required<std::string>("createdAt"),   fields.optional<std::string>("activatedAt")};
}

Json ReleaseView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["projectId"] = project_id;
    out["subdomain"] = subdomain;
    out["objectPrefix"] = object_prefix;
    out["manifestSha256"] = manifest_sha256;
    out["status"] = status;
    out["createdAt"] = created_at;
    // activatedAt is the one value that may be absent; its key is written either way.
    out["activatedAt"] = nullable(activated_at);
    return out;
}

JobView JobView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "JobView",
                             {"id", "releaseId", "kind", "stage", "status", "errorCode", "errorMessage", "retryable",
                              "createdAt", "updatedAt"},
                             path);
    // kind, stage and status are neighbouring strings, so a swap in this list passes the compiler
    // unnoticed.
    return {fields.required<std::uint64_t>("id"), fields.required<std::uint64_t>("releaseId"), fields.required<std::string>("kind"),
            fields.required<std::string>("stage"),   fields.required<std::string>("status"),   fields.optional<std::string>("errorCode"),
            fields.optional<std::string>("errorMessage"),   fields.required<bool>("retryable"),          fields.required<std::string>("createdAt"),
            fields.required<std::string>("updatedAt")};
}

Json JobView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["releaseId"] = release_id;
    out["kind"] = kind;
    out["stage"] = stage;
    out["status"] = status;
    // Both error keys are written even for a job that has no error.
    out["errorCode"] = nullable(error_code);
    out["errorMessage"] = nullable(error_message);
    out["retryable"] = retryable;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

EventView EventView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "EventView", {"id", "jobId", "eventType", "stage", "message", "createdAt"}, path);
    // Only message is read as optional; it sits fifth, between stage and createdAt, as in the
    // struct.
    return {fields.required<std::uint64_t>("id"), fields.required<std::uint64_t>("jobId"), fields.required<std::string>("eventType"),
            fields.required<std::string>("stage"),   fields.optional<std::string>("message"),   fields.required<std::string>("createdAt")};
}

Json EventView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["jobId"] = job_id;
    out["eventType"] = event_type;
    out["stage"] = stage;
    out["message"] = nullable(message);
    out["createdAt"] = created_at;
    return out;
}

DeploymentAccepted DeploymentAccepted::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "DeploymentAccepted", {"release", "job"}, path);
    // required_record hands each nested value to that type's own read, so a field added to
    // ReleaseView or JobView needs no edit here.
    return {fields.required_record("release", ReleaseView::read), fields.required_record("job", JobView::read)};
}

// Position carries the meaning: the release is at index 0 and the job at index 1, with no keys.
Json DeploymentAccepted::to_json_pair() const { return Json::array({release.to_json(), job.to_json()}); }

}  // namespace qorva
