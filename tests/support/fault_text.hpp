// The text a reader's refusal carries, for tables of inputs and their faults.
#pragma once

#include <string>

namespace qorva::testing {

// What `read` throws as `Error`, or "read" when it throws nothing.
template <class Error, class Read>
std::string fault_text(Read&& read) {
    try {
        read();
    } catch (const Error& error) {
        return error.what();
    }
    return "read";
}

}  // namespace qorva::testing
