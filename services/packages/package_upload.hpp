// The upload of an install package: the multipart form streamed into a
// fresh staging folder beside the product's packages, then stored.
#pragma once

#include <cstdint>

#include "services/packages/package_storage.hpp"

namespace qorva {

struct HttpRequest;

// Reads the first "file" field of the request's multipart body through
// request.read_body into ".staging-<pid>-<nanoseconds>-<n>", computing its
// digest on the way, and hands it to store_package. The staging folder is
// gone when this returns, whatever the outcome. Throws ApiError (or the
// frame's 400 for a body that is not a multipart form).
PackageView upload_package(const AppState& state, std::int64_t product_id, HttpRequest& request);

}  // namespace qorva
