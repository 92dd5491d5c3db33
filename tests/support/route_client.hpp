// Sends requests through the real request pipeline with the given routes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/router.hpp"

namespace qorva::testing {

class RouteClient {
public:
    RouteClient(AppState state, RouteTable routes) {
        RouterSettings settings;
        settings.listen_host = "127.0.0.1";
        settings.exchange_log.write = [log = log_](std::string_view event, const Json& fields) {
            auto line = std::string(event) + " " + fields.dump();
            const std::lock_guard lock(log->mutex);
            log->lines.push_back(std::move(line));
        };
        router_ = std::make_unique<Router>(std::move(state), std::move(routes), settings);
        router_->set_bound_port(8080);
    }

    // Sent the way the interface sends: with its proof.
    HttpResponse send(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::string& content_type = "application/json") const {
        return send_as(method, path, body, content_type, true);
    }

    // Sent the way a page's picture, link or form sends: without it.
    HttpResponse send_without_proof(const std::string& method, const std::string& path, const std::string& body = {},
                                    const std::string& content_type = "application/json") const {
        return send_as(method, path, body, content_type, false);
    }

    HttpResponse send_json(const std::string& method, const std::string& path, const nlohmann::json& body) const {
        return send(method, path, body.dump());
    }

    const std::string& interface_proof() const { return router_->interface_proof(); }

    static nlohmann::json body_of(const HttpResponse& response) { return nlohmann::json::parse(response.body); }

    // The inbound exchange log lines written so far. Tests may send from
    // several threads at once, so the lines are kept under a lock.
    std::vector<std::string> exchange_log() const {
        const std::lock_guard lock(log_->mutex);
        return log_->lines;
    }

private:
    HttpResponse send_as(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& content_type, bool proved) const {
        HttpRequest request;
        request.method = method;
        request.target = "/api/v1" + path;
        request.headers.emplace("host", "127.0.0.1:8080");
        if (proved) request.headers.emplace(std::string(kInterfaceProofHeader), router_->interface_proof());
        if (!body.empty() && !content_type.empty()) request.headers.emplace("content-type", content_type);
        request.body = body;
        request.remote_addr = "127.0.0.1:40000";
        return router_->handle(request);
    }

    struct ExchangeLog {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<ExchangeLog> log_ = std::make_shared<ExchangeLog>();
    std::unique_ptr<Router> router_;
};

// Checks an error answer: its status, its "code" and its "field" (absent
// when `field` is nullopt).
inline void expect_error(const HttpResponse& response, int status, const std::string& code,
                         std::optional<std::string> field = std::nullopt) {
    EXPECT_EQ(response.status, status) << response.body;
    const auto body = RouteClient::body_of(response);
    EXPECT_EQ(body["code"], code) << response.body;
    EXPECT_EQ(body.contains("field") ? std::optional<std::string>(body["field"]) : std::nullopt, field) << response.body;
}

}  // namespace qorva::testing
