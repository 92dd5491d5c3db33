/*
 * Turns "host:port" text into an IPv4 or IPv6 address and back. Parsing splits off the port, lets
 * inet_pton judge the host and builds the result through v4 or v6; a refusal gives an empty
 * optional. Host names are not looked up.
 */
#include <arpa/inet.h>

#include <algorithm>

#include "config/config.hpp"

namespace qorva {
namespace {

// Decimal digits only, leading zeros allowed, at most 65535.
std::optional<std::uint16_t> parse_port_digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value stays below 655360 and cannot wrap: "65536" is
        // refused at its last digit, "0080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    SocketAddress out;
    // An IPv4 address fills the first four bytes and the other twelve stay zero; ip_text reads
    // from the front for both families.
    out.octets_ = {};
    std::copy(octets.begin(), octets.end(), out.octets_.begin());
    out.is_v6_ = false;
    out.port_ = port;
    return out;
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> octets, std::uint16_t port) {
    SocketAddress out;
    out.octets_ = octets;
    out.is_v6_ = true;
    out.port_ = port;
    return out;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    std::string host;
    std::string_view port_text;
    const bool bracketed = !text.empty() && text.front() == '[';
    if (bracketed) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:8080" close is 4, so the host is "::1" and the port text "8080".
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        // Unbracketed IPv6 such as "::1:80" splits into "::1" and "80", then fails as IPv4.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    const auto port = parse_port_digits(port_text);
    // inet_pton stops at a NUL, so text hidden behind one would otherwise go unnoticed.
    if (!port || host.find('\0') != std::string::npos) return std::nullopt;
    if (bracketed) {
        std::array<std::uint8_t, 16> octets{};
        if (::inet_pton(AF_INET6, host.c_str(), octets.data()) != 1) return std::nullopt;
        return v6(octets, *port);
    }
    std::array<std::uint8_t, 4> octets{};
    if (::inet_pton(AF_INET, host.c_str(), octets.data()) != 1) return std::nullopt;
    return v4(octets, *port);
}

std::string SocketAddress::ip_text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(is_v6_ ? AF_INET6 : AF_INET, octets_.data(), buffer, sizeof buffer);
    return buffer;
}

std::string SocketAddress::to_string() const {
    const std::string ip = ip_text();
    return (is_v6_ ? "[" + ip + "]" : ip) + ":" + std::to_string(port_);
}

}  // namespace qorva
