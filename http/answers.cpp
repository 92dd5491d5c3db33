// Writing answers: small ones from the connection's own buffer, files
// handed to the kernel, streamed ones from a worker, the rest by Beast.
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/write.hpp>

#include "core/error.hpp"
#include "http/answer_backlog.hpp"
#include "http/answer_bytes.hpp"
#include "http/server_impl.hpp"

namespace qorva {

namespace {

using http_detail::bodiless_status;
using http_detail::copy_head;

// Writes all of `buffers` from a worker thread on a socket in non-blocking
// mode; false when the peer fails or takes nothing for `timeout`.
template <class Buffers>
bool write_blocking(Socket& socket, const Buffers& buffers, std::chrono::milliseconds timeout) {
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
        beast::error_code ec;
        const std::size_t n = socket.write_some(rest, ec);
        if (!ec) {
            rest.consume(n);
            continue;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
        pollfd ready{socket.native_handle(), POLLOUT, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
        if (polled == 0) return false;  // the peer stopped reading
        if (polled < 0 && errno != EINTR) return false;
    }
    return true;
}

}  // namespace

// Writes a message; the write time-out restarts with every piece the
// peer takes, so a slow reader is served and one that stopped reading
// is dropped with the memory its answer holds.
// `held_bytes` of the answer sit in memory until it is written; they
// count towards the backlog of all slow clients, which may cut this one.
template <class Body>
asio::awaitable<bool> HttpServer::Impl::send(Connection& connection, http::response<Body>& message, bool header_only,
                                             std::size_t held_bytes) {
    auto& socket = connection.socket;
    http::response_serializer<Body> serializer(message);
    serializer.split(header_only);
    // Cleared on this connection's thread when the write is over, so a
    // late cut finds it and leaves the connection alone.
    std::shared_ptr<bool> writing;
    std::unique_ptr<AnswerBacklog::Entry> held;
    if (options.backlog && held_bytes >= kCountedAnswerBytes) {
        writing = std::make_shared<bool>(true);
        held = options.backlog->join([executor = socket.get_executor(), writing, &socket] {
            asio::post(executor, [writing, &socket] {
                if (!*writing) return;
                beast::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.cancel(ignored);
            });
        });
        held->add(held_bytes);
    }
    bool sent = true;
    while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
        connection.expire_after(timeouts.write);
        auto [ec, n] = co_await http::async_write_some(socket, serializer, use_tuple);
        if (ec) {
            sent = false;
            break;
        }
        if (held && n > 0) held->progressed();
    }
    if (writing) *writing = false;
    connection.expire_never();
    co_return sent;
}

// Writes `bytes`, then the first `file_size` bytes of `file` (handed to
// the kernel, sendfile), straight to the socket, waiting for it only when
// it takes no more: an answer the socket takes at once, as most do, is
// not handed back through the I/O loop. The write time-out restarts with
// every piece the peer takes, as in send(). A file that shrank since it
// was opened ends the connection: its length was sent.
// sendfile waits for the disk when a page is not in memory, and this is
// an I/O thread: a piece of the file that is not in memory (or on a
// filesystem that may ask another program even then) is read by a
// worker and written from memory.
// `more` follows `bytes` in the same writes (a body where it lies, after
// its head), before the file.
asio::awaitable<bool> HttpServer::Impl::send_straight(Connection& connection, std::string_view bytes, std::string_view more,
                                                      const OpenFile* file, off_t file_size) {
    auto& socket = connection.socket;
    beast::error_code ec;
    // Asio's own reads and writes have made it non-blocking already as a rule.
    if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
    bool sent = !ec;
    off_t offset = 0;
    std::string piece;  // the file's bytes a worker read, while `bytes` views them
    while (sent && (!bytes.empty() || !more.empty() || offset < file_size)) {
        if (bytes.empty()) bytes = std::exchange(more, std::string_view());
        const auto rest = static_cast<std::uint64_t>(file_size - offset);
        const std::uint64_t checked = std::min<std::uint64_t>(rest, kInMemoryPiece);
        if (bytes.empty() && !file->in_memory(static_cast<std::uint64_t>(offset), checked)) {
            connection.expire_never();  // the disk's time, not the peer's
            auto read = [&]() -> HttpResponse {
                auto got = file->read_at(static_cast<std::uint64_t>(offset),
                                         static_cast<std::size_t>(std::min<std::uint64_t>(rest, kReadPiece)));
                if (!got || got->empty()) return HttpResponse::empty(500);  // failed, or shrank
                HttpResponse done = HttpResponse::empty(200);
                done.body = std::move(*got);
                return done;
            };
            auto outcome = co_await on_gated_workers(connection, read);
            if (!outcome || outcome->status != 200) {
                sent = false;
                break;
            }
            piece = std::move(outcome->body);
            bytes = piece;
            offset += static_cast<off_t>(piece.size());
            continue;
        }
        connection.expire_after(timeouts.write);
        ssize_t n = 0;
        if (!bytes.empty() && !more.empty()) {
            std::array<iovec, 2> parts{iovec{const_cast<char*>(bytes.data()), bytes.size()},
                                       iovec{const_cast<char*>(more.data()), more.size()}};
            msghdr message{};
            message.msg_iov = parts.data();
            message.msg_iovlen = parts.size();
            n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | (offset < file_size ? MSG_MORE : 0));
            if (n > 0) {
                const auto taken = static_cast<std::size_t>(n);
                if (taken >= bytes.size()) {
                    more.remove_prefix(taken - bytes.size());
                    bytes = std::exchange(more, std::string_view());
                } else {
                    bytes.remove_prefix(taken);
                }
            }
        } else if (!bytes.empty()) {
            // Held back for the file's next bytes to join it.
            n = ::send(socket.native_handle(), bytes.data(), bytes.size(),
                       MSG_NOSIGNAL | (offset < file_size ? MSG_MORE : 0));
            if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            n = ::sendfile(socket.native_handle(), file->descriptor(), &offset, static_cast<std::size_t>(checked));
        }
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            sent = false;
            break;
        }
        auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
        if (wait_error) sent = false;
    }
    connection.expire_never();
    co_return sent;
}

// A small answer, head and body built in the connection's own buffer and
// written at once; nothing when its head is one to leave to Beast.
asio::awaitable<std::optional<bool>> HttpServer::Impl::send_whole(Connection& connection, const HttpResponse& response,
                                                                   bool keep_alive, std::string_view body) {
    connection.answer.clear();
    // A body of some size goes out from where it lies, after the head:
    // copying it into the head's buffer cost more than sending it.
    const bool apart = body.size() > kCopiedBody;
    if (apart ? !http_detail::append_answer_head(connection.answer, response, keep_alive, body.size())
              : !http_detail::append_whole_answer(connection.answer, response, keep_alive, body)) {
        co_return std::nullopt;
    }
    const bool sent = co_await send_straight(connection, connection.answer, apart ? body : std::string_view());
    if (connection.answer.capacity() > kKeptAnswerBytes) connection.answer = std::string();
    co_return sent;
}

// A chunked answer whose producer runs on a worker thread and writes there.
asio::awaitable<bool> HttpServer::Impl::send_stream(Connection& connection, HttpResponse& response, bool keep_alive) {
    auto& socket = connection.socket;
    http::response<http::empty_body> message;
    copy_head(response, message, keep_alive);
    message.chunked(true);
    auto produce = std::move(response.body_stream);
    const auto timeout = timeouts.write;
    auto work = [&]() -> HttpResponse {
        beast::error_code ec;
        socket.non_blocking(true, ec);
        bool alive = !ec;
        http::response_serializer<http::empty_body> serializer(message);
        serializer.split(true);
        while (alive && !serializer.is_header_done()) {
            serializer.next(ec, [&](beast::error_code& failure, const auto& buffers) {
                const std::size_t size = beast::buffer_bytes(buffers);
                if (!write_blocking(socket, buffers, timeout)) {
                    failure = asio::error::timed_out;
                    return;
                }
                serializer.consume(size);
            });
            alive = !ec;
        }
        produce([&](std::string_view chunk) {
            if (!alive) return false;
            if (chunk.empty()) return alive = !peer_hung_up(socket);
            alive = write_blocking(socket, http::make_chunk(asio::buffer(chunk.data(), chunk.size())), timeout);
            return alive;
        });
        if (alive) alive = write_blocking(socket, http::make_chunk_last(), timeout);
        socket.non_blocking(false, ec);
        return HttpResponse::empty(alive ? 200 : 500);
    };
    const auto outcome = co_await on_workers(connection.label, work);
    co_return outcome.status == 200;
}

// An answer whose body is an open file: the head from the connection's
// own buffer, marked as followed by more, then the file handed to the
// kernel, as a static file server sends it.
asio::awaitable<bool> HttpServer::Impl::send_open_file(Connection& connection, const HttpResponse& response,
                                                       bool head_request, bool keep_alive) {
    const OpenFile& file = *response.body_open_file;
    connection.answer.clear();
    if (!http_detail::append_answer_head(connection.answer, response, keep_alive, file.size())) {
        HttpResponse failed = HttpResponse::json_text(500, internal_error_from("no head for a file answer").body());
        co_return co_await write_response(connection, failed, head_request, false);
    }
    const bool sent = co_await send_straight(connection, connection.answer, {}, &file,
                                             static_cast<off_t>(head_request ? 0 : file.size()));
    if (connection.answer.capacity() > kKeptAnswerBytes) connection.answer = std::string();
    co_return sent;
}

// Returns false when the connection can no longer be used.
asio::awaitable<bool> HttpServer::Impl::write_response(Connection& connection, HttpResponse& response, bool head_request,
                                                       bool keep_alive) {
    // An answer that others follow on this connection, and a stream's
    // chunks, go out at once; the last answer of a connection is pushed out
    // by its close, which then saves the option's system call.
    if (!connection.nodelay && (keep_alive || response.body_stream)) connection.set_nodelay();
    if (response.body_stream) co_return co_await send_stream(connection, response, keep_alive);
    if (response.body_open_file) co_return co_await send_open_file(connection, response, head_request, keep_alive);
    if (response.body_shared) {
        const std::string& shared = *response.body_shared;
        if (!head_request && shared.size() < kCountedAnswerBytes) {
            if (const auto sent = co_await send_whole(connection, response, keep_alive, shared)) co_return *sent;
        }
        // Larger texts and the rare answers the quick path leaves go the
        // way of any other body.
        response.body = shared;
        response.body_shared.reset();
    }
    if (response.body_file) {
        // Opened by a worker (an open may wait on the disk), then sent as
        // any open file.
        std::shared_ptr<const OpenFile> opened;
        auto open = [&]() -> HttpResponse {
            opened = OpenFile::open(*response.body_file);
            return HttpResponse::empty(opened ? 200 : 500);
        };
        co_await on_gated_workers(connection, open);
        if (!opened) {
            response = HttpResponse::json_text(500, internal_error_from("cannot open " + response.body_file->string()).body());
            co_return co_await write_response(connection, response, head_request, false);
        }
        response.body_file.reset();
        response.body_open_file = std::move(opened);
        co_return co_await send_open_file(connection, response, head_request, keep_alive);
    }
    if (!head_request && response.body.size() < kCountedAnswerBytes) {
        if (const auto sent = co_await send_whole(connection, response, keep_alive, response.body)) co_return *sent;
    }
    http::response<http::string_body> message;
    copy_head(response, message, keep_alive);
    if (bodiless_status(response.status)) {
        message.erase(http::field::content_length);
    } else if (head_request) {
        message.content_length(response.body.size());
        co_return co_await send(connection, message, true);
    } else {
        message.body() = std::move(response.body);
        message.prepare_payload();
    }
    const std::size_t held = message.body().size();
    co_return co_await send(connection, message, false, held);
}

}  // namespace qorva
