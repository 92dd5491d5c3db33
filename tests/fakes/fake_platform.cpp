// A stand-in cloud platform for tests, on 127.0.0.1 only.
//
//   fake_platform [port]     port 0 or none: a free port; prints "listening <port>"
//
// Serves every path outside "/__fake/" (so any base path such as "/pfx"
// works). Each request is recorded with the outcome of its signature check:
// a registration ("…/api/v1/client/devices/register") teaches the fake the
// device's public key from its own body, and every request carrying
// "x-qorva-device-signature" is verified against the key of its device id
// over "[email|]deviceId|timestamp|nonce|pathAndQuery|sha256hex(body)".
//
// Answers come from scripted steps; the first step whose "path" (a suffix of
// the request path without its query, or absent for any) and "method" match
// is used, and consumed unless "repeat" is true. An unscripted registration
// is answered 200 {}; anything else unscripted 500.
//   POST /__fake/script    body: array of steps
//        {"path":"/api/v1/client/account/me","method":"GET","status":200,"body":"…",
//         "delayMs":0,"redirect":"http://…","repeat":false,
//         "streamBytes":0,"streamMode":"length"}
//        streamBytes, when not 0, answers with that many bytes of filler
//        instead of "body", sent as they are written and never held whole:
//        with their length declared ("length"), chunked ("chunked"), or
//        undeclared and ended by closing the connection ("close"). The
//        stream stops when the client hangs up.
//   GET  /__fake/requests  [{"method","target","headers":{lower-case: value},"body","signature":
//                            "valid"|"invalid"|"unknown-device"|"none"}]
//        "receivedAtMs" is the fake's steady clock when the request arrived;
//        a multipart/form-data request also carries "multipart": {"boundary", "parts": [{"name",
//        "filename" (file parts only), "contentType" (or ""), "size", "sha256", "value" (text
//        parts only), "entries" (parts of type application/zip: the archive's entry names in
//        its order, or null when it is no readable ZIP)}]}, or the text "invalid" when the
//        body does not follow its boundary.
//        Scripted sequences (a state per poll) are steps without "repeat" in order, the last
//        one repeated; faults are steps with another status, an empty or non-JSON body, or
//        "delayMs".
//   GET  /__fake/stats     {"registrations":n,"requests":n}
//   POST /__fake/reset     forgets steps, records and counts (not learnt keys)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <zip.h>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

struct Step {
    std::string path;
    std::string method;
    int status = 200;
    std::string body;
    int delay_ms = 0;
    std::string redirect;
    bool repeat = false;
    std::uint64_t stream_bytes = 0;
    std::string stream_mode = "length";
};

std::mutex state_mutex;
std::vector<Step> steps;
json records = json::array();
int registrations = 0;
std::map<std::string, std::string> device_keys;  // device id → 32-byte public key

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string base64url_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return {};
    }
    out.resize(length);
    return out;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string header_of(const json& headers, const char* name) {
    return headers.contains(name) ? headers[name].get<std::string>() : std::string();
}

// Learns the key of a registration, then checks the request's signature.
std::string check_signature(const std::string& path, const std::string& target, const json& headers,
                            const std::string& body) {
    const std::string device_id = header_of(headers, "x-qorva-device-id");
    const std::string signature = header_of(headers, "x-qorva-device-signature");
    if (signature.empty()) return "none";
    if (ends_with(path, "/api/v1/client/devices/register")) {
        try {
            const json registration = json::parse(body);
            const std::string key = base64url_decode(registration.at("publicKey").get<std::string>());
            if (key.size() == crypto_sign_PUBLICKEYBYTES &&
                sha256_hex(key) == registration.at("fingerprint").get<std::string>()) {
                device_keys[device_id] = key;
            }
        } catch (const std::exception&) {
        }
    }
    const auto key = device_keys.find(device_id);
    if (key == device_keys.end()) return "unknown-device";
    std::string text;
    if (headers.contains("x-qorva-device-email")) text += header_of(headers, "x-qorva-device-email") + "|";
    text += device_id + "|" + header_of(headers, "x-qorva-device-timestamp") + "|" +
            header_of(headers, "x-qorva-device-nonce") + "|" + target + "|" + sha256_hex(body);
    const std::string raw = base64url_decode(signature);
    if (raw.size() != crypto_sign_BYTES) return "invalid";
    const bool ok = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw.data()),
                                                reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                                reinterpret_cast<const unsigned char*>(key->second.data())) == 0;
    return ok ? "valid" : "invalid";
}

// The entry names of a ZIP archive held in memory, in its order; null when
// libzip cannot read it.
json zip_entry_names(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source) zip_source_free(source);
        return nullptr;
    }
    json names = json::array();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        names.push_back(name ? std::string(name) : std::string());
    }
    zip_discard(archive);
    return names;
}

// The parts of a multipart/form-data body as the fake checks them, or the
// text "invalid" for a body that does not follow the boundary exactly.
json multipart_of(const std::string& content_type, const std::string& body) {
    const std::string marker = "multipart/form-data; boundary=";
    if (content_type.rfind(marker, 0) != 0) return nullptr;
    const std::string boundary = content_type.substr(marker.size());
    const std::string delimiter = "--" + boundary;
    json parts = json::array();
    std::size_t at = 0;
    while (true) {
        if (body.compare(at, delimiter.size(), delimiter) != 0) return "invalid";
        at += delimiter.size();
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) break;
        if (body.compare(at, 2, "\r\n") != 0) return "invalid";
        at += 2;
        const std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string::npos) return "invalid";
        const std::string head = body.substr(at, head_end - at);
        const std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
        if (next == std::string::npos) return "invalid";
        const std::string content = body.substr(head_end + 4, next - head_end - 4);
        json part = {{"contentType", ""}, {"size", content.size()}, {"sha256", sha256_hex(content)}};
        for (const char* key : {"name", "filename"}) {
            const std::string pattern = std::string("; ") + key + "=\"";
            const std::size_t found = head.find(pattern);
            if (found == std::string::npos) continue;
            const std::size_t start = found + pattern.size();
            part[key] = head.substr(start, head.find('"', start) - start);
        }
        if (const std::size_t type = head.find("\r\nContent-Type: "); type != std::string::npos) {
            part["contentType"] = head.substr(type + 16);
        }
        if (!part.contains("filename")) part["value"] = content;
        if (part["contentType"] == "application/zip") part["entries"] = zip_entry_names(content);
        parts.push_back(std::move(part));
        at = next + 2;
    }
    return json{{"boundary", boundary}, {"parts", parts}};
}

void write_raw(tcp::socket& socket, int status, const std::string& body, const std::string& location) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    if (!location.empty()) head += "Location: " + location + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    asio::write(socket, asio::buffer(head + body));
}

// Writes the step's filler bytes as its mode says; false once the client
// has gone or the mode ends the connection.
bool write_stream(tcp::socket& socket, const Step& step) {
    const bool chunked = step.stream_mode == "chunked";
    const bool until_close = step.stream_mode == "close";
    std::string head = "HTTP/1.1 " + std::to_string(step.status) + " Streamed\r\nContent-Type: application/json\r\n";
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (until_close) {
        head += "Connection: close\r\n";
    } else {
        head += "Content-Length: " + std::to_string(step.stream_bytes) + "\r\n";
    }
    head += "\r\n";
    boost::system::error_code error;
    asio::write(socket, asio::buffer(head), error);
    const std::string block(64 * 1024, 'x');
    for (std::uint64_t left = step.stream_bytes; left > 0 && !error;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (chunked) {
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
            asio::write(socket, asio::buffer(std::string(size_line)), error);
            if (error) break;
        }
        asio::write(socket, asio::buffer(block.data(), size), error);
        if (chunked && !error) asio::write(socket, asio::buffer("\r\n", 2), error);
        left -= size;
    }
    if (chunked && !error) asio::write(socket, asio::buffer("0\r\n\r\n", 5), error);
    return !error && !until_close;
}

std::string control(const std::string& target, const std::string& body) {
    std::lock_guard lock(state_mutex);
    if (target == "/__fake/script") {
        for (const auto& item : json::parse(body)) {
            Step step;
            step.path = item.value("path", std::string());
            step.method = item.value("method", std::string());
            step.status = item.value("status", 200);
            step.body = item.value("body", std::string());
            step.delay_ms = item.value("delayMs", 0);
            step.redirect = item.value("redirect", std::string());
            step.repeat = item.value("repeat", false);
            step.stream_bytes = item.value("streamBytes", std::uint64_t{0});
            step.stream_mode = item.value("streamMode", std::string("length"));
            steps.push_back(std::move(step));
        }
    } else if (target == "/__fake/requests") {
        // Uploaded archives are not UTF-8: their bytes show as replacement characters.
        return records.dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (target == "/__fake/stats") {
        return json{{"registrations", registrations}, {"requests", records.size()}}.dump();
    } else if (target == "/__fake/reset") {
        steps.clear();
        records = json::array();
        registrations = 0;
    }
    return "{}";
}

Step answer_for(const std::string& method, const std::string& target, const json& headers, const std::string& body) {
    const std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(state_mutex);
    const std::string signature = check_signature(path, target, headers, body);
    const auto received = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    json record = {{"method", method}, {"target", target}, {"headers", headers}, {"body", body},
                   {"signature", signature}, {"receivedAtMs", received.count()}};
    if (json parts = multipart_of(header_of(headers, "content-type"), body); !parts.is_null()) {
        record["multipart"] = std::move(parts);
    }
    records.push_back(std::move(record));
    const bool registration = ends_with(path, "/api/v1/client/devices/register");
    if (registration) ++registrations;
    for (auto it = steps.begin(); it != steps.end(); ++it) {
        if ((it->path.empty() || ends_with(path, it->path)) && (it->method.empty() || it->method == method)) {
            Step step = *it;
            if (!step.repeat) steps.erase(it);
            return step;
        }
    }
    Step fallback;
    if (!registration) {
        fallback.status = 500;
        fallback.body = R"({"code":"fake.unscripted","message":"no scripted answer"})";
    } else {
        fallback.body = "{}";
    }
    return fallback;
}

void serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(256 * 1024 * 1024);
        http::read(socket, buffer, parser, error);
        if (error) return;
        const auto& request = parser.get();
        const std::string target(request.target());
        try {
            if (target.rfind("/__fake/", 0) == 0) {
                write_raw(socket, 200, control(target, request.body()), {});
            } else {
                json headers = json::object();
                for (const auto& field : request) {
                    std::string name(field.name_string());
                    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    headers[name] = std::string(field.value());
                }
                const Step step = answer_for(std::string(request.method_string()), target, headers, request.body());
                if (step.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
                if (step.stream_bytes > 0) {
                    if (!write_stream(socket, step)) return;
                } else if (!step.redirect.empty()) {
                    write_raw(socket, step.status == 200 ? 302 : step.status, step.body, step.redirect);
                } else {
                    write_raw(socket, step.status, step.body, {});
                }
            }
        } catch (const std::exception&) {
            return;  // the client went away or sent an unreadable script
        }
        if (!request.keep_alive()) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
    while (true) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket)).detach();
    }
}
