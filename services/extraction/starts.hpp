// The lock every extraction start of one server takes, so that two starts
// for one product never both find no active run and both insert one.
#pragma once

#include <mutex>

namespace qorva {
struct AppState;
}

namespace qorva::extraction {

class ExtractionStarts {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

private:
    std::mutex mutex_;
};

// The state's start lock; 500 "internal.error" when the state was built
// without one.
ExtractionStarts& extraction_starts(const AppState& state);

}  // namespace qorva::extraction
