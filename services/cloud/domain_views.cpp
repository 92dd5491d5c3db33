/*
 * Converts five domain and certificate records between JSON and typed views. In each read(), a
 * FieldReader is built from the value, the record's name, an ordered list of member names and the
 * path, and members are then fetched by their position in that list. The matching to_json() writes
 * the same names back, passing optional members through nullable() or testing them directly.
 * CustomDomainView nests the DNS record and certificate readers and writers, while
 * CertificateStatusView spreads its inner certificate over one flat object. No state is shared
 * between calls.
 */
#include "services/cloud/domain_views.hpp"

#include "core/field_reader.hpp"
#include "core/view_json.hpp"

namespace qorva {

SubdomainView SubdomainView::read(const Json& value, const std::string& path) {
    // The order of this list is part of the code: the numbers passed to required() and optional()
    // below are zero-based positions in it, so 6 means "activeReleaseId". Inserting a name in the
    // middle shifts every later number.
    const FieldReader fields(value, "SubdomainView",
                             {"projectId", "prefix", "fullDomain", "cnameTarget", "dnsRecordId", "status",
                              "activeReleaseId", "lastError", "createdAt", "updatedAt"},
                             path);
    // Values in the braces fill the struct's members in order and are evaluated left to right, so
    // with several bad members the lowest position is reached first. Most are strings, so two
    // swapped positions would still compile and land in the wrong members.
    return {fields.required<std::string>(0),   fields.required<std::string>(1),
            fields.required<std::string>(2),   fields.required<std::string>(3),
            fields.optional<std::string>(4),   fields.required<std::string>(5),
            fields.optional<std::uint64_t>(6), fields.optional<std::string>(7),
            fields.required<std::string>(8),   fields.required<std::string>(9)};
}

// Every key is assigned whether or not its optional holds a value, so the object has the same ten
// keys each time.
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
    const FieldReader fields(value, "SubdomainRemoteView",
                             {"projectId", "prefix", "fullDomain", "present", "matches", "remoteStatus", "checkedAt"},
                             path);
    // Positions 3 and 4 are neighbouring bools; exchanging them would compile and silently swap
    // "present" with "matches".
    return {fields.required<std::string>(0), fields.required<std::string>(1), fields.required<std::string>(2),
            fields.required<bool>(3),        fields.required<bool>(4),        fields.optional<std::string>(5),
            fields.required<std::string>(6)};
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

// CustomDomainView::read passes this function on as the reader for each entry of its record list,
// so its (value, path) signature has to stay in step with that use.
CustomDomainDnsRecord CustomDomainDnsRecord::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "CustomDomainDnsRecord", {"recordType", "host", "value", "ttl", "note"}, path);
    // The ttl is read as a signed 64-bit integer and is required; only the note may be left out.
    return {fields.required<std::string>(0), fields.required<std::string>(1), fields.required<std::string>(2),
            fields.required<std::int64_t>(3), fields.optional<std::string>(4)};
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

// Also serves as the reader for the optional certificate inside CustomDomainView. Status and
// renewalDue are required even there: a certificate may be absent as a whole, but one that is
// given must carry both.
CustomDomainCertificateView CustomDomainCertificateView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "CustomDomainCertificateView",
                             {"status", "issuedAt", "expiresAt", "renewalDue", "lastError"}, path);
    return {fields.required<std::string>(0), fields.optional<std::string>(1), fields.optional<std::string>(2),
            fields.required<bool>(3), fields.optional<std::string>(4)};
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
    const FieldReader fields(value, "CustomDomainView",
                             {"projectId", "hostname", "kind", "status", "dnsRecords", "cnameTarget", "httpsUrl",
                              "failureType", "lastError", "certificate", "createdAt", "updatedAt"},
                             path);
    // Filled member by member instead of through one braced list, because two members need nested
    // readers. The statements follow the list order, so the first faulty member stops the read
    // before later ones are looked at.
    CustomDomainView view;
    view.project_id = fields.required<std::string>(0);
    view.hostname = fields.required<std::string>(1);
    view.kind = fields.required<std::string>(2);
    view.status = fields.required<std::string>(3);
    // The lambda binds the element reader, since required_record supplies just the list and its
    // path. That path is handed on to read_record_list along with the list.
    view.dns_records = fields.required_record(4, [](const Json& list, const std::string& list_path) {
        return read_record_list(list, list_path, CustomDomainDnsRecord::read);
    });
    view.cname_target = fields.optional<std::string>(5);
    view.https_url = fields.optional<std::string>(6);
    view.failure_type = fields.optional<std::string>(7);
    view.last_error = fields.optional<std::string>(8);
    view.certificate = fields.optional_record(9, CustomDomainCertificateView::read);
    view.created_at = fields.required<std::string>(10);
    view.updated_at = fields.required<std::string>(11);
    return view;
}

Json CustomDomainView::to_json() const {
    Json out = Json::object();
    out["projectId"] = project_id;
    out["hostname"] = hostname;
    out["kind"] = kind;
    out["status"] = status;
    // Starting from an explicit array makes a domain without DNS records come out as [] and not as
    // null.
    Json records = Json::array();
    for (const auto& record : dns_records) records.push_back(record.to_json());
    out["dnsRecords"] = std::move(records);
    out["cnameTarget"] = nullable(cname_target);
    out["httpsUrl"] = nullable(https_url);
    out["failureType"] = nullable(failure_type);
    out["lastError"] = nullable(last_error);
    // The nested view writes itself; without a certificate the key remains, holding an explicit
    // null.
    out["certificate"] = certificate ? certificate->to_json() : Json(nullptr);
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    return out;
}

CertificateStatusView CertificateStatusView::read(const Json& value, const std::string& path) {
    // Tested before the FieldReader is built, so an array, a string or null is rejected here
    // whatever the reader itself would accept.
    if (!value.is_object()) detail::throw_type(path, value, "struct CertificateStatusView");
    const FieldReader fields(value, "CertificateStatusView",
                             {"status", "domains", "certId", "certName", "serialNumber", "issuedAt", "expiresAt",
                              "lastAttemptAt", "lastError", "updatedAt", "renewalDue"},
                             path);
    CertificateStatusView view;
    // Read ahead of the certificate members although it is last in the list. If both "renewalDue"
    // and "status" are missing, "renewalDue" is therefore the one reached first.
    view.renewal_due = fields.required<bool>(10);
    // A reference, so the assignments below write straight into the view that is returned.
    CertificateView& certificate = view.certificate;
    certificate.status = fields.required<std::string>(0);
    const Json* domains = fields.find(1);
    // An absent member and an explicit null get the same error, reported at the path of the whole
    // record. An empty array passes this test, and problems inside the array are reported at the
    // member's own path instead.
    if (domains == nullptr || domains->is_null()) detail::throw_shape(path, "missing field `domains`");
    certificate.domains = json_array_as<std::string>(*domains, fields.member_path(1));
    certificate.cert_id = fields.optional<std::string>(2);
    certificate.cert_name = fields.optional<std::string>(3);
    certificate.serial_number = fields.optional<std::string>(4);
    certificate.issued_at = fields.optional<std::string>(5);
    certificate.expires_at = fields.optional<std::string>(6);
    certificate.last_attempt_at = fields.optional<std::string>(7);
    certificate.last_error = fields.optional<std::string>(8);
    certificate.updated_at = fields.required<std::string>(9);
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
