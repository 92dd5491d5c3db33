// Platform views of subdomains, custom domains and certificates, held as the
// platform sent them and written back member for member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {

struct SubdomainView {
    std::string project_id;
    std::string prefix;
    std::string full_domain;
    std::string cname_target;
    std::optional<std::string> dns_record_id;
    std::string status;
    std::optional<std::uint64_t> active_release_id;
    std::optional<std::string> last_error;
    std::string created_at;
    std::string updated_at;

    static SubdomainView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct SubdomainRemoteView {
    std::string project_id;
    std::string prefix;
    std::string full_domain;
    bool present = false;
    bool matches = false;
    std::optional<std::string> remote_status;
    std::string checked_at;

    static SubdomainRemoteView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct CustomDomainDnsRecord {
    std::string record_type;
    std::string host;
    std::string value;
    std::int64_t ttl = 0;
    std::optional<std::string> note;

    static CustomDomainDnsRecord read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct CustomDomainCertificateView {
    std::string status;
    std::optional<std::string> issued_at;
    std::optional<std::string> expires_at;
    bool renewal_due = false;
    std::optional<std::string> last_error;

    static CustomDomainCertificateView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct CustomDomainView {
    std::string project_id;
    std::string hostname;
    std::string kind;
    std::string status;
    std::vector<CustomDomainDnsRecord> dns_records;
    std::optional<std::string> cname_target;
    std::optional<std::string> https_url;
    std::optional<std::string> failure_type;
    std::optional<std::string> last_error;
    std::optional<CustomDomainCertificateView> certificate;
    std::string created_at;
    std::string updated_at;

    static CustomDomainView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct CertificateView {
    std::string status;
    std::vector<std::string> domains;
    std::optional<std::string> cert_id;
    std::optional<std::string> cert_name;
    std::optional<std::string> serial_number;
    std::optional<std::string> issued_at;
    std::optional<std::string> expires_at;
    std::optional<std::string> last_attempt_at;
    std::optional<std::string> last_error;
    std::string updated_at;
};

// One flat object on the wire: the certificate's ten members, then "renewalDue".
// No positional form.
struct CertificateStatusView {
    CertificateView certificate;
    bool renewal_due = false;

    static CertificateStatusView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

}  // namespace qorva
