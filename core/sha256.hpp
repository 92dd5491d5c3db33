// SHA-256 fed piece by piece, for data that streams past (uploads) or is
// built from parts (stable identifiers).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qorva {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::string_view bytes);
    // The digest; the object is spent afterwards.
    std::array<unsigned char, 32> finish();
    // The digest as 64 lower-case hexadecimal digits.
    std::string finish_hex();

private:
    void* context_;
};

}  // namespace qorva
