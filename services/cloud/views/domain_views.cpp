#include "services/cloud/views/domain_views.hpp"

#include "core/json.hpp"
#include "core/view_json.hpp"

namespace qorva {

SubdomainView SubdomainView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "SubdomainView",
                             {"projectId", "prefix", "fullDomain", "cnameTarget", "dnsRecordId", "status",
                              "activeReleaseId", "lastError", "createdAt", "updatedAt"},
                             path);
    return {fields.required<std::string>("projectId"),   fields.required<std::string>("prefix"),
            fields.required<std::string>("fullDomain"),   fields.required<std::string>("cnameTarget"),
            fields.optional<std::string>("dnsRecordId"),   fields.required<std::string>("status"),
            fields.optional<std::uint64_t>("activeReleaseId"), fields.optional<std::string>("lastError"),
            fields.required<std::string>("createdAt"),   fields.required<std::string>("updatedAt")};
}

Json SubdomainView::to_json() const {
    Json out = Json::object();
    out["projectId"] = project_id;
    out["prefix"] = prefix;
    out["fullDomain"] = full_domain;
    out["cnameTarget"] = cname_target;
    out["dnsRecordId"] = nullable(dns_record_id);
    out["status"] = status;
    out["activeReleaseId"] = nullable(active_release_id);
    out["lastError"] = nullable(last_error);
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

SubdomainRemoteView SubdomainRemoteView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "SubdomainRemoteView",
                             {"projectId", "prefix", "fullDomain", "present", "matches", "remoteStatus", "checkedAt"},
                             path);
    return {fields.required<std::string>("projectId"), fields.required<std::string>("prefix"), fields.required<std::string>("fullDomain"),
            fields.required<bool>("present"),        fields.required<bool>("matches"),        fields.optional<std::string>("remoteStatus"),
            fields.required<std::string>("checkedAt")};
}

Json SubdomainRemoteView::to_json() const {
    Json out = Json::object();
    out["projectId"] = project_id;
    out["prefix"] = prefix;
    out["fullDomain"] = full_domain;
    out["present"] = present;
    out["matches"] = matches;
    out["remoteStatus"] = nullable(remote_status);
    out["checkedAt"] = checked_at;
    return out;
}

CustomDomainDnsRecord CustomDomainDnsRecord::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "CustomDomainDnsRecord", {"recordType", "host", "value", "ttl", "note"}, path);
    return {fields.required<std::string>("recordType"), fields.required<std::string>("host"), fields.required<std::string>("value"),
            fields.required<std::int64_t>("ttl"), fields.optional<std::string>("note")};
}

Json CustomDomainDnsRecord::to_json() const {
    Json out = Json::object();
    out["recordType"] = record_type;
    out["host"] = host;
    out["value"] = value;
    out["ttl"] = ttl;
    out["note"] = nullable(note);
    return out;
}

CustomDomainCertificateView CustomDomainCertificateView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "CustomDomainCertificateView",
                             {"status", "issuedAt", "expiresAt", "renewalDue", "lastError"}, path);
    return {fields.required<std::string>("status"), fields.optional<std::string>("issuedAt"), fields.optional<std::string>("expiresAt"),
            fields.required<bool>("renewalDue"), fields.optional<std::string>("lastError")};
}

Json CustomDomainCertificateView::to_json() const {
    Json out = Json::object();
    out["status"] = status;
    out["issuedAt"] = nullable(issued_at);
    out["expiresAt"] = nullable(expires_at);
    out["renewalDue"] = renewal_due;
    out["lastError"] = nullable(last_error);
    return out;
}

CustomDomainView CustomDomainView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "CustomDomainView",
                             {"projectId", "hostname", "kind", "status", "dnsRecords", "cnameTarget", "httpsUrl",
                              "failureType", "lastError", "certificate", "createdAt", "updatedAt"},
                             path);
    CustomDomainView view;
    view.project_id = fields.required<std::string>("projectId");
    view.hostname = fields.required<std::string>("hostname");
    view.kind = fields.required<std::string>("kind");
    view.status = fields.required<std::string>("status");
    view.dns_records = fields.required_record("dnsRecords", [](const Json& list, const std::string& list_path) {
        return read_record_list(list, list_path, CustomDomainDnsRecord::read);
    });
    view.cname_target = fields.optional<std::string>("cnameTarget");
    view.https_url = fields.optional<std::string>("httpsUrl");
    view.failure_type = fields.optional<std::string>("failureType");
    view.last_error = fields.optional<std::string>("lastError");
    view.certificate = fields.optional_record("certificate", CustomDomainCertificateView::read);
    view.created_at = fields.required<std::string>("createdAt");
    view.updated_at = fields.required<std::string>("updatedAt");
    return view;
}

Json CustomDomainView::to_json() const {
    Json out = Json::object();
    out["projectId"] = project_id;
    out["hostname"] = hostname;
    out["kind"] = kind;
    out["status"] = status;
    Json records = Json::array();
    for (const auto& record : dns_records) records.push_back(record.to_json());
    out["dnsRecords"] = std::move(records);
    out["cnameTarget"] = nullable(cname_target);
    out["httpsUrl"] = nullable(https_url);
    out["failureType"] = nullable(failure_type);
    out["lastError"] = nullable(last_error);
    out["certificate"] = certificate ? certificate->to_json() : Json(nullptr);
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

CertificateStatusView CertificateStatusView::read(const Json& value, const std::string& path) {
    if (!value.is_object()) detail::throw_type(path, value, "struct CertificateStatusView");
    const RecordReader fields(value, "CertificateStatusView",
                             {"status", "domains", "certId", "certName", "serialNumber", "issuedAt", "expiresAt",
                              "lastAttemptAt", "lastError", "updatedAt", "renewalDue"},
                             path);
    CertificateStatusView view;
    view.renewal_due = fields.required<bool>("renewalDue");
    CertificateView& certificate = view.certificate;
    certificate.status = fields.required<std::string>("status");
    const Json* domains = fields.find("domains");
    if (domains == nullptr || domains->is_null()) detail::throw_shape(path, "missing field `domains`");
    certificate.domains = json_array_as<std::string>(*domains, fields.member_path("domains"));
    certificate.cert_id = fields.optional<std::string>("certId");
    certificate.cert_name = fields.optional<std::string>("certName");
    certificate.serial_number = fields.optional<std::string>("serialNumber");
    certificate.issued_at = fields.optional<std::string>("issuedAt");
    certificate.expires_at = fields.optional<std::string>("expiresAt");
    certificate.last_attempt_at = fields.optional<std::string>("lastAttemptAt");
    certificate.last_error = fields.optional<std::string>("lastError");
    certificate.updated_at = fields.required<std::string>("updatedAt");
    return view;
}

Json CertificateStatusView::to_json() const {
    Json out = Json::object();
    out["status"] = certificate.status;
    out["domains"] = certificate.domains;
    out["certId"] = nullable(certificate.cert_id);
    out["certName"] = nullable(certificate.cert_name);
    out["serialNumber"] = nullable(certificate.serial_number);
    out["issuedAt"] = nullable(certificate.issued_at);
    out["expiresAt"] = nullable(certificate.expires_at);
    out["lastAttemptAt"] = nullable(certificate.last_attempt_at);
    out["lastError"] = nullable(certificate.last_error);
    out["updatedAt"] = certificate.updated_at;
    out["renewalDue"] = renewal_due;
    return out;
}

}  // namespace qorva
