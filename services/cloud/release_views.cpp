#include "services/cloud/release_views.hpp"

#include "core/field_reader.hpp"
#include "core/view_json.hpp"

namespace qorva {

ReleaseView ReleaseView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "ReleaseView",
                             {"id", "projectId", "subdomain", "objectPrefix", "manifestSha256", "status", "createdAt",
                              "activatedAt"},
                             path);
    return {fields.required<std::uint64_t>(0), fields.required<std::string>(1), fields.required<std::string>(2),
            fields.required<std::string>(3),   fields.required<std::string>(4), fields.required<std::string>(5),
            fields.required<std::string>(6),   fields.optional<std::string>(7)};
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
    out["activatedAt"] = nullable(activated_at);
    return out;
}

JobView JobView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "JobView",
                             {"id", "releaseId", "kind", "stage", "status", "errorCode", "errorMessage", "retryable",
                              "createdAt", "updatedAt"},
                             path);
    return {fields.required<std::uint64_t>(0), fields.required<std::uint64_t>(1), fields.required<std::string>(2),
            fields.required<std::string>(3),   fields.required<std::string>(4),   fields.optional<std::string>(5),
            fields.optional<std::string>(6),   fields.required<bool>(7),          fields.required<std::string>(8),
            fields.required<std::string>(9)};
}

Json JobView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["releaseId"] = release_id;
    out["kind"] = kind;
    out["stage"] = stage;
    out["status"] = status;
    out["errorCode"] = nullable(error_code);
    out["errorMessage"] = nullable(error_message);
    out["retryable"] = retryable;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

EventView EventView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "EventView", {"id", "jobId", "eventType", "stage", "message", "createdAt"}, path);
    return {fields.required<std::uint64_t>(0), fields.required<std::uint64_t>(1), fields.required<std::string>(2),
            fields.required<std::string>(3),   fields.optional<std::string>(4),   fields.required<std::string>(5)};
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
    const FieldReader fields(value, "DeploymentAccepted", {"release", "job"}, path);
    return {fields.required_record(0, ReleaseView::read), fields.required_record(1, JobView::read)};
}

Json DeploymentAccepted::to_json_pair() const { return Json::array({release.to_json(), job.to_json()}); }

}  // namespace qorva
