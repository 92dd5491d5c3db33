/*
 * Builds the JSON for a clone job and hands that same object to the hub under the job's own key,
 * so an event carries the job in the shape to_json gives it. The job's steps go through the step
 * overload.
 */
#include "services/clone/job_view.hpp"

#include "core/view_json.hpp"
#include "realtime/hub.hpp"

namespace qorva {

Json to_json(const CloneStepView& v) {
    Json out{{"id", v.id}, {"status", v.status}};
    // A missing detail adds no key at all, unlike the job's nullable fields, which keep theirs.
    put_present(out, "detail", v.detail);
    return out;
}

Json to_json(const ProjectCloneJobView& v) {
    return Json{{"id", v.id},
                {"sourceProductId", v.source_product_id},
                {"targetProductId", nullable(v.target_product_id)},
                {"targetLanguage", v.target_language},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"steps", to_json_array(v.steps)},
                {"errorCode", nullable(v.error_code)},
                {"resumable", v.resumable},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

void publish_project_clone_updated(RealtimeHub& hub, const ProjectCloneJobView& job) {
    hub.publish_task_snapshot("project-clone:" + job.id,
                              Json{{"type", "project-clone.updated"}, {"job", to_json(job)}});
}

}  // namespace qorva
