#include "services/cloud/views/account_views.hpp"

#include "core/json.hpp"
#include "core/view_json.hpp"

namespace qorva {
namespace {

// The platform gives a session's end as text, passed through untouched; an
// older platform sent a number, which still reads and travels on as its
// decimal text so the local reply keeps one type.
std::string read_platform_time(const Json& value, const std::string& path) {
    if (value.is_number_integer()) return value.dump();
    return json_value_as<std::string>(value, path);
}

}  // namespace

EmailCodeView EmailCodeView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "EmailCodeView", {"sent", "expiresIn", "devCode"}, path);
    return {fields.required<bool>("sent"), fields.required<std::int64_t>("expiresIn"), fields.optional<std::string>("devCode")};
}

Json EmailCodeView::to_json() const {
    Json out = Json::object();
    out["sent"] = sent;
    out["expiresIn"] = expires_in;
    if (dev_code) out["devCode"] = *dev_code;
    return out;
}

AccountUserView AccountUserView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "AccountUserView",
                             {"id", "email", "status", "createdAt", "updatedAt", "lastLoginAt"}, path);
    return {fields.required<std::string>("id"), fields.required<std::string>("email"), fields.required<std::string>("status"),
            fields.required<std::string>("createdAt"), fields.required<std::string>("updatedAt"), fields.optional<std::string>("lastLoginAt")};
}

Json AccountUserView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["email"] = email;
    out["status"] = status;
    out["createdAt"] = created_at;
    out["updatedAt"] = updated_at;
    out["lastLoginAt"] = nullable(last_login_at);
    return out;
}

LoginView LoginView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "LoginView", {"token", "expiresAt", "user"}, path);
    return {fields.required<std::string>("token"), fields.required_record("expiresAt", read_platform_time),
            fields.required_record("user", AccountUserView::read)};
}

Json LoginView::to_json() const {
    Json out = Json::object();
    out["token"] = token;
    out["expiresAt"] = expires_at;
    out["user"] = user.to_json();
    return out;
}

AccountMeView AccountMeView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "AccountMeView", {"user", "expiresAt"}, path);
    return {fields.required_record("user", AccountUserView::read), fields.required_record("expiresAt", read_platform_time)};
}

}  // namespace qorva
