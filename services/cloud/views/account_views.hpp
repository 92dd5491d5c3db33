// Platform views of signing in and of the signed-in account. Each view reads
// from a platform reply (`read`) and writes into a local reply (`to_json`)
// by the common rules: exact names, unknown members skipped, strict types,
// the positional array form accepted, every member written in table order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qorva {

struct EmailCodeView {
    bool sent = false;
    std::int64_t expires_in = 0;
    std::optional<std::string> dev_code;  // left out of the local reply when none

    static EmailCodeView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct AccountUserView {
    std::string id;
    std::string email;
    std::string status;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_login_at;

    static AccountUserView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct LoginView {
    std::string token;
    std::string expires_at;  // platform time text
    AccountUserView user;

    static LoginView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

// Not re-served: only its user travels on.
struct AccountMeView {
    AccountUserView user;
    std::string expires_at;  // platform time text

    static AccountMeView read(const Json& value, const std::string& path = {});
};

}  // namespace qorva
