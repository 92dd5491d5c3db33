// A request body handed to its handler while it arrives. Internal to the
// server's files under http/.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/connection.hpp"
#include "http/types.hpp"

namespace qorva::server_detail {

namespace http = beast::http;

// Hands a request body to a handler on a worker thread while it arrives:
// each read runs one Beast read on the connection's own thread and waits for
// it. The stall time-out restarts with every piece, as for whole bodies.
struct StreamedBody {
    Connection& connection;
    Socket& stream;
    beast::flat_buffer& buffer;
    http::request_parser<http::buffer_body>& parser;
    bool continue_pending;  // "100 Continue" goes out before the first read
    std::chrono::milliseconds stall_timeout;

    std::size_t read(char* out, std::size_t size) {
        if (size == 0) return 0;
        while (!parser.is_done()) {
            auto& body = parser.get().body();
            body.data = out;
            body.size = size;
            body.more = true;
            // Only the posted work holds the promise: should it never run, the
            // wait below ends with a broken promise instead of hanging.
            auto done = std::make_shared<std::promise<beast::error_code>>();
            auto result = done->get_future();
            asio::post(stream.get_executor(), [this, done] { start(done); });
            beast::error_code error;
            try {
                error = result.get();
            } catch (const std::future_error&) {
                throw BodyReadError("the connection was closed");
            }
            const std::size_t got = size - body.size;
            body.data = nullptr;
            if (error == http::error::need_buffer) error = {};
            error = connection.outcome(error);
            if (error) throw BodyReadError(error.message());
            if (got > 0) return got;
        }
        return 0;
    }

private:
    void start(const std::shared_ptr<std::promise<beast::error_code>>& done) {
        connection.expire_after(stall_timeout);
        if (continue_pending) {
            continue_pending = false;
            asio::async_write(stream, asio::buffer(kContinue), [this, done](beast::error_code error, std::size_t) {
                if (error) {
                    connection.expire_never();
                    done->set_value(error);
                    return;
                }
                read_some(done);
            });
            return;
        }
        read_some(done);
    }

    void read_some(const std::shared_ptr<std::promise<beast::error_code>>& done) {
        http::async_read_some(stream, buffer, parser, [this, done](beast::error_code error, std::size_t) {
            connection.expire_never();
            done->set_value(error);
        });
    }
};

}  // namespace qorva::server_detail
