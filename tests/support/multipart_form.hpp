// A multipart/form-data body, as a browser's upload form sends it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qorva::testing {

struct FormField {
    std::string name;
    std::optional<std::string> file_name;  // set for a file part
    std::string data;
};

// The parts in order between `boundary` lines, closed by the final boundary.
inline std::string multipart_form(const std::string& boundary, const std::vector<FormField>& fields) {
    std::string body;
    for (const auto& field : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
        if (field.file_name) body += "; filename=\"" + *field.file_name + "\"";
        body += "\r\n\r\n" + field.data + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

}  // namespace qorva::testing
