/*
 * Finds the nearest ".env" at or above a folder and turns its text into environment variables.
 * load_dotenv climbs the folders, reads the file whole and hands it to one DotenvReader, whose
 * helpers share a single cursor that moves forward. Each entry is set as soon as it parses, so a
 * bad line ends the run while earlier variables stay set. The values land in the process
 * environment, so this has to run before the code that reads them.
 */
#include "config/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/text.hpp"

namespace qorva {
namespace {

class DotenvReader {
public:
    explicit DotenvReader(std::string_view text) : text_(text) {}

    // Sets each variable in order; returns at the end or at the first bad line.
    void apply() {
        while (!at_end()) {
            skip_blanks();
            if (at_end()) return;
            if (peek() == '\n' || peek() == '\r') {
                // One character per pass, so a blank line ending in CRLF takes two passes.
                ++pos_;
                continue;
            }
            if (peek() == '#') {
                skip_to_line_end();
                continue;
            }
            std::string name;
            std::string value;
            if (!read_entry(name, value)) return;
            // setenv takes a C string, so a NUL would cut the value short. Its last argument, 0,
            // leaves an existing variable alone, which also means that the first of two equal
            // names in the file wins.
            if (!is_valid_utf8(value) || value.find('\0') != std::string::npos) return;
            ::setenv(name.c_str(), value.c_str(), 0);
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
    }
    void skip_to_line_end() {
        while (!at_end() && peek() != '\n') ++pos_;
    }
    static bool is_name_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    }

    bool read_name(std::string& name) {
        const std::size_t start = pos_;
        while (!at_end() && is_name_char(peek())) ++pos_;
        name = std::string(text_.substr(start, pos_ - start));
        return !name.empty();
    }

    bool read_entry(std::string& name, std::string& value) {
        if (!read_name(name)) return false;
        // The blank decides: "export A=1" sets A, while "export=1" sets a variable named export.
        if (name == "export" && !at_end() && (peek() == ' ' || peek() == '\t')) {
            skip_blanks();
            if (!read_name(name)) return false;
        }
        skip_blanks();
        if (at_end() || peek() != '=') return false;
        ++pos_;
        skip_blanks();
        if (!at_end() && (peek() == '\'' || peek() == '"')) {
            if (!read_quoted(value)) return false;
            return finish_line();
        }
        read_unquoted(value);
        return true;
    }

    // Single quotes keep the text as written; double quotes read backslash escapes.
    // Both may span lines.
    bool read_quoted(std::string& value) {
        const char quote = peek();
        ++pos_;
        while (!at_end()) {
            const char c = peek();
            ++pos_;
            if (c == quote) return true;
            if (quote == '"' && c == '\\') {
                if (at_end()) return false;
                const char escaped = peek();
                ++pos_;
                switch (escaped) {
                    case 'n': value += '\n'; break;
                    case 'r': value += '\r'; break;
                    case 't': value += '\t'; break;
                    case '\\': case '"': case '\'': case '$': value += escaped; break;
                    // An unknown escape such as \x fails the entry, so apply() stops there.
                    default: return false;
                }
                continue;
            }
            value += c;
        }
        return false;
    }

    // Up to the line end or a " #" comment, trailing blanks removed.
    void read_unquoted(std::string& value) {
        const std::size_t start = pos_;
        std::size_t end = start;
        while (!at_end() && peek() != '\n') {
            // A "#" starts a comment only after a blank: "a#b" stays whole, "a #b" gives "a".
            if (peek() == '#' && pos_ > start && (text_[pos_ - 1] == ' ' || text_[pos_ - 1] == '\t')) break;
            ++pos_;
            end = pos_;
        }
        skip_to_line_end();
        auto raw = text_.substr(start, end - start);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
        value = std::string(raw);
    }

    // After a closing quote only blanks and a comment may follow.
    bool finish_line() {
        skip_blanks();
        if (at_end()) return true;
        if (peek() == '\r') ++pos_;
        if (at_end() || peek() == '\n') return true;
        if (peek() == '#') {
            skip_to_line_end();
            return true;
        }
        // Text such as A="x"y ends up here, and A is not set.
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

void load_dotenv(const std::filesystem::path& start) {
    std::error_code error;
    for (std::filesystem::path folder = start;; folder = folder.parent_path()) {
        const auto candidate = folder / ".env";
        if (std::filesystem::is_regular_file(candidate, error)) {
            std::ifstream in(candidate, std::ios::binary);
            // A file that is found but cannot be opened ends the search; parent folders are not
            // tried.
            if (!in) return;
            std::ostringstream content;
            content << in.rdbuf();
            if (!in.good() && !in.eof()) return;
            // The temporary string lives until this statement ends, so the reader's view into it
            // stays valid through apply().
            DotenvReader(content.str()).apply();
            return;
        }
        // The root folder is its own parent, which ends the climb; a relative start such as "a/b"
        // ends at "a".
        if (!folder.has_parent_path() || folder.parent_path() == folder) return;
    }
}

}  // namespace qorva
