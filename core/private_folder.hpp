// A folder of one run's own (schema, answer and image files handed to an
// agent), private to the server's user and removed with everything in it
// when the run ends, however it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qorva {

class PrivateTempFolder {
public:
    // Makes "<temporary directory>/<prefix>XXXXXX" with mode 0700. Throws
    // 500 "internal.error" (the reason logged, never sent) when it cannot.
    explicit PrivateTempFolder(std::string_view prefix);
    // The same for callers that report failures in their own words: null,
    // with the reason in `why`, when the folder cannot be made.
    static std::unique_ptr<PrivateTempFolder> make(std::string_view prefix, std::string& why);
    ~PrivateTempFolder();

    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    PrivateTempFolder() = default;
    std::filesystem::path path_;
};

}  // namespace qorva
