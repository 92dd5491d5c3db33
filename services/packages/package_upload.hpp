// The upload of an install package: the uploaded file streamed into a
// fresh staging folder beside the product's packages, then stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "services/packages/package_storage.hpp"

namespace qorva {

// The uploaded file as the route reads it from the request body, so the
// package is never held whole in memory. Both calls throw ApiError for a
// body that cannot be read.
class PackageFileSource {
public:
    virtual ~PackageFileSource() = default;
    // Moves to the file; nullopt when the upload holds none, else the name
    // the client gave it (nullopt inside when it gave none).
    virtual std::optional<std::optional<std::string>> find_file() = 0;
    // Up to `size` more bytes of the file; 0 at its end.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Streams the file into ".staging-<pid>-<nanoseconds>-<n>", computing its
// digest on the way, and hands it to store_package. The product is checked
// before the file is looked for. The staging folder is gone when this
// returns, whatever the outcome. Throws ApiError.
PackageView upload_package(const AppState& state, std::int64_t product_id, PackageFileSource& file);

}  // namespace qorva
