/*
 * Builds multipart uploads of docs archives and posts them to the platform as a release or a site.
 * A caller collects the text fields and a content-derived key with the helpers here, puts them
 * into a BundleUpload with the archive, and hands it over. One shared step then turns it into a
 * request with a fresh boundary, and the reply is decoded into the view that belongs to the
 * endpoint. The whole body is built in memory, so an upload needs room for the archive and its
 * copy in the body.
 */
#include "services/cloud/client/bundle_upload.hpp"

#include <sodium.h>

#include "core/text.hpp"
#include "services/cloud/identity/request_signature.hpp"
#include "services/cloud/client/request_pipeline.hpp"

namespace qorva {
namespace {

// 32 hexadecimal digits carry 128 of the digest's 256 bits. Changing the number changes the keys,
// so a repeated upload would no longer match the key it was first sent with.
constexpr std::size_t kDigestDigits = 32;

std::string content_digest(std::string_view archive) { return sha256_hex(archive).substr(0, kDigestDigits); }

// The trimmed text is what gets sent: " docs " becomes "docs", and a value of spaces alone adds no
// field.
void add_if_not_blank(MultipartFields& fields, const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    const std::string_view trimmed = trim_white_space(*value);
    if (!trimmed.empty()) fields.emplace_back(name, std::string(trimmed));
}

// A quote would end the quoted file name and a line break would end the header line, so each such
// character becomes an underscore: a"b.zip turns into a_b.zip.
std::string cleaned_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
    }
    return out;
}

PlatformRequest upload_request(std::string path, BundleUpload upload) {
    // The same boundary must go into the body and the content type, otherwise the receiver cannot
    // find the parts.
    const std::string boundary = new_multipart_boundary();
    PlatformRequest request;
    request.method = "POST";
    request.path = std::move(path);
    request.body = build_bundle_multipart_body(boundary, upload.fields, upload.file_name, upload.archive);
    request.content_type = "multipart/form-data; boundary=" + boundary;
    request.extra_header = std::make_pair(std::string("Idempotency-Key"), std::move(upload.idempotency_key));
    return request;
}

}  // namespace

std::string upload_idempotency_key(std::string_view public_id, std::string_view language, std::string_view archive) {
    return std::string(public_id) + "-" + std::string(language) + "-" + content_digest(archive);
}

std::string site_upload_idempotency_key(std::string_view site_id, std::string_view language,
                                        std::string_view archive) {
    // The leading "site-" gives a site and a release with the same id, language and archive
    // different keys.
    return "site-" + std::string(site_id) + "-" + std::string(language) + "-" + content_digest(archive);
}

MultipartFields release_upload_fields(const std::string& public_id, const std::string& name,
                                      const std::string& language, const std::optional<std::string>& email,
                                      const std::optional<std::string>& prefix) {
    MultipartFields fields = {{"projectId", public_id}, {"projectName", name}, {"language", language}};
    add_if_not_blank(fields, "email", email);
    add_if_not_blank(fields, "prefix", prefix);
    return fields;
}

MultipartFields site_upload_fields(const std::string& site_id, const std::string& public_id,
                                   const std::string& name, const std::string& language,
                                   const std::optional<std::string>& email) {
    MultipartFields fields = {
        {"siteId", site_id}, {"projectId", public_id}, {"projectName", name}, {"language", language}};
    add_if_not_blank(fields, "email", email);
    return fields;
}

std::string new_multipart_boundary() {
    // 12 bytes become 24 digits, and the buffer has one more place for the terminator. With
    // "qorva-" the boundary is 30 characters long, well under the 70 that multipart allows. The
    // body is not searched for the boundary; its randomness is what makes a clash with archive
    // bytes improbable.
    unsigned char bytes[12];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string("qorva-") + hex;
}

std::string build_bundle_multipart_body(std::string_view boundary, const MultipartFields& fields,
                                        std::string_view file_name, std::string_view archive) {
    std::string body;
    // The extra 1024 bytes are for part headers and short fields. Longer fields only make the
    // string grow again.
    body.reserve(archive.size() + 1024);
    for (const auto& [name, value] : fields) {
        body.append("--").append(boundary).append("\r\n");
        // The empty line ends the part's headers; what follows is the value.
        body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
        body.append(value).append("\r\n");
    }
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"bundle\"; filename=\"")
        .append(cleaned_file_name(file_name))
        .append("\"\r\n");
    body.append("Content-Type: application/zip\r\n\r\n");
    // The line break after the archive belongs to the next delimiter, so the archive itself
    // arrives byte for byte.
    body.append(archive).append("\r\n");
    // The two dashes after the boundary mark the end of the last part.
    body.append("--").append(boundary).append("--\r\n");
    return body;
}

// Taking the upload by value lets a caller move a large archive in; it is then copied once, into
// the body.
DeploymentAccepted upload_release_bundle(const PlatformClient& client, BundleUpload upload) {
    return read_platform_json(send_platform_request(client, upload_request("/api/v1/client/deployments", std::move(upload))),
                              [](const Json& body) { return DeploymentAccepted::read(body); });
}

SiteDeploymentView upload_site_bundle(const PlatformClient& client, BundleUpload upload) {
    return read_platform_json(send_platform_request(client, upload_request("/api/v1/client/sites", std::move(upload))),
                              [](const Json& body) { return SiteDeploymentView::read(body); });
}

}  // namespace qorva
