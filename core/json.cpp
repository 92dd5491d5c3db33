/*
 * Parses JSON text under a depth limit, with optional refusal of repeated members, then reads
 * records out of the parsed value and words the faults found. parse_json_strict watches the parser
 * through a callback, while RecordReader and read_record_members work on the finished value and
 * report through throw_shape, which stores the path of the faulty value in the error. The parsed
 * value is not asked for positions: describe_json_fault parses the same text again and turns that
 * path into a line and column.
 */
#include "core/json.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace qorva {
namespace {

// A character iterator that publishes how far the parser has read, so that
// faults found in a parser callback can name their line and column.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies of the iterator share one read_to target, so progress stays visible to the caller
    // even though the parser works on its own copy.
    CountingIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        *read_to_ = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    const char** read_to_;
};

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The parser reads one character past a number before it reports it.
std::size_t value_end(std::string_view text, std::size_t read, bool number) {
    // In "[12,3]" the parser has read 4 characters when it reports 12; the fourth is the comma, so
    // the value ends at 3. A number that ends the text has nothing after it, its last character is
    // a digit, and the count stays as it is.
    if (number && read > 0 && read <= text.size() && !is_number_char(text[read - 1])) return read - 1;
    return read;
}

// " at line N column M" of the last of the first `end` characters.
std::string position_text(std::string_view text, std::size_t end) {
    end = std::min(end, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n' && i + 1 < end) {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

// nlohmann prefixes its messages with "[json.exception.x.y] "; the reader's
// description is what follows.
std::string strip_exception_prefix(const char* what) {
    std::string text = what;
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// Dumping as a JSON string adds the quotes and escapes, and replaces invalid UTF-8 instead of
// throwing while a fault is being worded.
std::string quoted(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Runs the parser with a callback that checks nesting and member names as the text is read, so a
// fault stops the parse at once. Malformed text and excessive depth give JsonSyntaxError, a
// repeated member gives JsonShapeError.
Json parse_json_strict(std::string_view text, std::size_t max_depth, DuplicateMembers duplicates) {
    // One set of member names per open object, innermost last.
    std::vector<std::unordered_set<std::string>> open_objects;
    // Only objects own a set in open_objects, so this tells whether a closing container has one to
    // remove.
    std::vector<bool> container_is_object;
    const char* read_to = text.data();
    const auto read = [&] { return static_cast<std::size_t>(read_to - text.data()); };

    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            // The outermost container has depth 0, so a limit of 2 accepts "[[]]" and refuses the
            // third bracket of "[[[".
            if (static_cast<std::size_t>(depth) >= max_depth) {
                throw JsonSyntaxError("recursion limit exceeded (more than " + std::to_string(max_depth) +
                                      " nested levels)");
            }
            container_is_object.push_back(event == Json::parse_event_t::object_start);
            if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!container_is_object.empty()) {
                if (container_is_object.back()) open_objects.pop_back();
                container_is_object.pop_back();
            }
            break;
        case Json::parse_event_t::key: {
            const auto& name = parsed.get_ref<const std::string&>();
            if (duplicates == DuplicateMembers::refuse && !open_objects.empty() &&
                !open_objects.back().insert(name).second) {
                throw JsonShapeError("duplicate field `" + name + "`" + position_text(text, read()));
            }
            break;
        }
        case Json::parse_event_t::value:
            break;
        }
        return true;
    };

    try {
        return Json::parse(CountingIterator(text.data(), &read_to), CountingIterator(text.data() + text.size(), &read_to),
                           callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Json::parse_error& error) {
        // The parser's own message already names line and column, so no position is added here,
        // unlike for the number below.
        throw JsonSyntaxError(strip_exception_prefix(error.what()));
    } catch (const Json::out_of_range& error) {
        // A number beyond the range of a double ("1e400"): malformed input, not a server fault.
        throw JsonSyntaxError(strip_exception_prefix(error.what()) + position_text(text, value_end(text, read(), true)));
    }
}

// Appends to the error's text the place where the value at its path ends. The text should be the
// one the faulty value was parsed from, otherwise the path leads nowhere useful.
std::string describe_json_fault(std::string_view text, const JsonShapeError& error) {
    // An error without a path, such as the duplicate member found while parsing, is already
    // complete. An empty path is different: it stands for the whole document.
    if (!error.path()) return error.what();
    const std::string& wanted = *error.path();
    // Object members and array elements of the open containers, innermost last.
    struct Frame {
        bool object;
        std::string key;
        std::size_t index = 0;
    };
    // For {"a":[1,{"b":2}]} the frames at the value 2 hold key "a", index 1 and key "b", which
    // gives "a[1].b". The spelling has to match the paths the readers build, or the search finds
    // nothing.
    std::vector<Frame> frames;
    const auto current_path = [&] {
        std::string path;
        for (const Frame& frame : frames) {
            if (!frame.object) {
                path += "[" + std::to_string(frame.index) + "]";
            } else {
                if (!path.empty()) path += ".";
                path += frame.key;
            }
        }
        return path;
    };
    const char* read_to = text.data();
    const auto read = [&] { return static_cast<std::size_t>(read_to - text.data()); };
    std::optional<std::size_t> found;
    std::size_t document_end = text.size();
    // A value has ended: remember where when it is the wanted one.
    const auto ended = [&](std::size_t end) {
        const std::string path = current_path();
        // The first match wins if the text repeats a member.
        if (!found && path == wanted) found = end;
        // With no container open the value is the document itself; its end serves when the wanted
        // path never turns up.
        if (frames.empty()) document_end = end;
        // The index moves on only after the element has ended, so the path above still named that
        // element.
        if (!frames.empty() && !frames.back().object) ++frames.back().index;
    };
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start: frames.push_back({true, {}}); break;
        case Json::parse_event_t::array_start: frames.push_back({false, {}}); break;
        case Json::parse_event_t::key: frames.back().key = parsed.get<std::string>(); break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            // The container's own frame goes first, so that ended sees the path of the container
            // and not of its last child.
            frames.pop_back();
            ended(read());
            return false;  // only the positions matter; a finished container is dropped
        case Json::parse_event_t::value: ended(value_end(text, read(), parsed.is_number())); return false;
        }
        // Containers and keys are kept while open: the parser skips the events
        // inside a dropped container.
        return true;
    };
    try {
        const Json dropped = Json::parse(CountingIterator(text.data(), &read_to),
                                         CountingIterator(text.data() + text.size(), &read_to), callback,
                                         /*allow_exceptions=*/true, /*ignore_comments=*/false);
        (void)dropped;
    } catch (const Json::exception&) {
        // The text was parsed before; a fault here leaves the end of the text.
    }
    return error.what() + position_text(text, found.value_or(document_end));
}

// Gives compact text on one line. Invalid UTF-8 is replaced, where the default handler of dump
// would throw.
std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Members are sorted at every level, while array elements keep their order: {"b":1,"a":[2,1]}
// becomes {"a":[2,1],"b":1}.
std::string to_sorted_json_text(const Json& value) {
    // nlohmann::json keeps members in a std::map, so converting sorts them.
    const nlohmann::json sorted = nlohmann::json::parse(to_json_text(value));
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + quoted(value.get<std::string>());
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case because values above the int64 range, such as
    // 18446744073709551615, would not survive a signed read.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
    }
}

// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`".
std::string expected_list(const std::vector<std::string_view>& names) {
    auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.empty()) return "nothing";
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

namespace detail {

// The path goes into the message as a prefix and into the error as data, which describe_json_fault
// needs to find the position. An empty path is still passed on, so a fault of the whole document
// gets a position too.
void throw_shape(std::string_view path, std::string_view message) {
    if (path.empty()) throw JsonShapeError(std::string(message), std::string());
    throw JsonShapeError(std::string(path) + ": " + std::string(message), std::string(path));
}

void throw_type(std::string_view path, const Json& found, std::string_view expected) {
    throw_shape(path, "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

}  // namespace detail

namespace {

// The dot appears only between two parts, so a member of the root record is named without a
// leading dot.
std::string join_path(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// The array form's length faults.
[[noreturn]] void fail_too_many(const std::string& path, std::size_t given) {
    detail::throw_shape(path, "invalid length " + std::to_string(given) + ", expected fewer elements in array");
}

[[noreturn]] void fail_too_few(const std::string& path, std::size_t given, std::string_view record_name,
                               std::size_t members) {
    detail::throw_shape(path, "invalid length " + std::to_string(given) + ", expected struct " +
                                  std::string(record_name) + " with " + std::to_string(members) + " elements");
}

}  // namespace

// This form takes objects only; an array is refused as a wrong type.
RecordReader::RecordReader(const Json& value, std::string_view record_name, std::string path)
    : value_(value), record_name_(record_name), path_(std::move(path)) {
    if (!value_.is_object()) detail::throw_type(path_, value_, "struct " + record_name_);
}

RecordReader::RecordReader(const Json& value, std::string_view record_name,
                           std::initializer_list<std::string_view> members, std::string path, ArrayForm form)
    : value_(value), record_name_(record_name), path_(std::move(path)), members_(members), form_(form) {
    if (value_.is_array()) {
        // Shorter arrays are accepted here; whether a missing position is a fault is decided in
        // present when the member is read.
        if (value_.size() <= members_.size()) return;
        // The text of fail_too_few states just the length found and the struct wanted, so it fits
        // an array that is too long as well.
        if (form_ == ArrayForm::whole) fail_too_few(path_, value_.size(), record_name_, members_.size());
        fail_too_many(path_, value_.size());
    }
    if (!value_.is_object()) detail::throw_type(path_, value_, "struct " + record_name_);
}

std::optional<std::size_t> RecordReader::position(std::string_view key) const {
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i] == key) return i;
    }
    return std::nullopt;
}

// In the array form a key outside the member list counts as absent, whatever the array holds.
const Json* RecordReader::find(std::string_view key) const {
    if (value_.is_array()) {
        const auto at = position(key);
        return at && *at < value_.size() ? &value_[*at] : nullptr;
    }
    const auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
}

// Under ArrayForm::whole, a member beyond the end of the array is an error about the record's
// length. In the other form it is absent, just like a member an object lacks.
const Json* RecordReader::present(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr && value_.is_array() && form_ == ArrayForm::whole) {
        fail_too_few(path_, value_.size(), record_name_, members_.size());
    }
    return member;
}

bool RecordReader::has(std::string_view key) const { return find(key) != nullptr; }

// A member that is present but null counts as having no value, whereas has accepts it.
bool RecordReader::has_value(std::string_view key) const {
    const Json* member = find(key);
    return member != nullptr && !member->is_null();
}

// Only absence gives false. A null is handed to json_value_as like any other value, and a short
// array counts as absence even under ArrayForm::whole.
bool RecordReader::default_false(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr) return false;
    return json_value_as<bool>(*member, member_path(key));
}

// With path "device" and members "id" and "name", the key "name" gives "device.1" for an array
// read as a whole, and "device.name" otherwise.
std::string RecordReader::member_path(std::string_view key) const {
    if (value_.is_array() && form_ == ArrayForm::whole) {
        if (const auto at = position(key)) return join_path(path_, std::to_string(*at));
    }
    return join_path(path_, key);
}

// An empty key puts the blame on the record itself.
void RecordReader::fail(std::string_view key, std::string_view message) const {
    detail::throw_shape(key.empty() ? path_ : member_path(key), message);
}

// Reported at the record's path, since an absent member has no place in the text to point at.
void RecordReader::fail_missing(std::string_view key) const {
    detail::throw_shape(path_, "missing field `" + std::string(key) + "`");
}

// The member must be an object: a null one is not treated as missing but fails in the constructor
// as a wrong type.
RecordReader RecordReader::nested(std::string_view key, std::string_view record_name) const {
    const Json* member = present(key);
    if (member == nullptr) fail_missing(key);
    return RecordReader(*member, record_name, member_path(key));
}

// Hands each known member to read_one with its index in `members`. An array is checked for length
// before the first call, but an object is read in its own order and checked for missing members
// last, so read_one may already have run when this throws.
void read_record_members(const Json& value, std::string_view record_name, const std::vector<RecordMember>& members,
                         const std::string& path,
                         const std::function<void(std::size_t, const Json&, const std::string&)>& read_one,
                         bool whole_array) {
    if (value.is_array()) {
        if (value.size() > members.size()) fail_too_many(path, value.size());
        for (std::size_t i = value.size(); i < members.size(); ++i) {
            // Without whole_array, an array may stop early as long as the members left out are all
            // optional.
            if (whole_array || members[i].required) fail_too_few(path, value.size(), record_name, members.size());
        }
        for (std::size_t i = 0; i < value.size(); ++i) read_one(i, value[i], path + "[" + std::to_string(i) + "]");
        return;
    }
    if (!value.is_object()) detail::throw_type(path, value, "struct " + std::string(record_name));
    std::vector<bool> seen(members.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < members.size() && !index; ++i) {
            if (members[i].name == it.key()) index = i;
            for (const auto alias : members[i].aliases) {
                // An alias leads to the same index as the name, so an object that gives both is
                // refused below as a duplicate, reported under the main name.
                if (alias == it.key()) index = i;
            }
        }
        // Unknown members are skipped without a fault.
        if (!index) continue;
        if (seen[*index]) detail::throw_shape(path, "duplicate field `" + std::string(members[*index].name) + "`");
        seen[*index] = true;
        read_one(*index, it.value(), join_path(path, it.key()));
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        // A member given as null has been seen, so it is not missing; judging the null is left to
        // read_one.
        if (members[i].required && !seen[i]) {
            detail::throw_shape(path, "missing field `" + std::string(members[i].name) + "`");
        }
    }
}

// Stops at the first name outside `allowed`. With "a" and "b" allowed, a member "x" gives "unknown
// field `x`, expected `a` or `b`"; an empty list gives "expected nothing".
void RecordReader::deny_unknown(std::initializer_list<std::string_view> allowed) const {
    for (const auto& [name, unused] : value_.items()) {
        (void)unused;
        bool known = false;
        for (auto candidate : allowed) known = known || candidate == name;
        if (!known) {
            detail::throw_shape(path_, "unknown field `" + name + "`, expected " +
                                           expected_list(std::vector<std::string_view>(allowed)));
        }
    }
}

}  // namespace qorva
