/*
 * Turns a job view into the JSON clients receive and sends that same JSON through the hub, so an
 * event's job has the same shape as a direct to_json result.
 */
#include "services/screenshot_refresh/job_view.hpp"

#include "core/view_json.hpp"
#include "realtime/hub.hpp"

namespace qorva {

Json to_json(const ScreenshotRefreshJobView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"targetLanguage", v.target_language},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"currentItem", nullable(v.current_item)},
                {"totalDocuments", v.total_documents},
                {"processedDocuments", v.processed_documents},
                {"resumable", v.resumable},
                {"report", nullable(v.report)},
                {"rawReport", nullable(v.raw_report)},
                {"errorCode", nullable(v.error_code)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

void publish_screenshot_refresh_updated(RealtimeHub& hub, const ScreenshotRefreshJobView& job) {
    // The key ends in the job id, so a snapshot of one job does not take the place of another's.
    // The payload carries the whole job, not just what changed.
    hub.publish_task_snapshot("screenshot-refresh:" + job.id,
                              Json{{"type", "screenshot-refresh.updated"}, {"job", to_json(job)}});
}

}  // namespace qorva
