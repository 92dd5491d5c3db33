#include "services/docs_export/job_view.hpp"

#include "core/view_json.hpp"
#include "realtime/hub.hpp"

namespace qorva {

Json to_json(const DocsExportJobView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"language", v.language},
                {"defaultTheme", v.default_theme},
                {"basePath", v.base_path},
                {"includeWebsite", v.include_website},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"fileName", nullable(v.file_name)},
                {"errorCode", nullable(v.error_code)},
                {"errorMessage", nullable(v.error_message)}};
}

void publish_docs_export_updated(RealtimeHub& hub, const DocsExportJobView& job) {
    hub.publish_task_snapshot("docs-export:" + job.id, Json{{"type", "docs-export.updated"}, {"job", to_json(job)}});
}

}  // namespace qorva
