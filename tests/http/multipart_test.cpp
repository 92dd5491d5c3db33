// The streaming multipart reader fed one byte, a few bytes or everything at
// a time: parts, file names, data that looks like a delimiter, skipped
// parts, and the malformed forms it must refuse.
#include "http/multipart.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

// A source that hands out `text` at most `step` bytes per read.
std::function<std::size_t(char*, std::size_t)> source_of(std::string text, std::size_t step) {
    // The position lives behind a shared pointer because a std::function may be copied: each copy
    // then goes on from the same place instead of starting the text again.
    auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(text), 0);
    return [state, step](char* out, std::size_t size) {
        // The last term falls to 0 once the text is used up, which is how the end is told. Seven
        // characters with a step of 3 come as 3, 3, 1 and then 0.
        const std::size_t n = std::min({size, step, state->first.size() - state->second});
        std::copy_n(state->first.data() + state->second, n, out);
        state->second += n;
        return n;
    };
}

std::string read_all(MultipartReader& form) {
    std::string data;
    // Five bytes make a part's data arrive over several reads. "hello" fills the buffer exactly,
    // so it takes a second read, returning 0, to learn that the part is over.
    char buffer[5];
    while (const std::size_t n = form.read(buffer, sizeof buffer)) data.append(buffer, n);
    return data;
}

// The second part's data ends in "\r\n--Xy" and is followed at once by the real "\r\n--XyZ--", so
// the reader must give back a half-matched delimiter as data and still find the true one. The line
// break before a delimiter belongs to the delimiter, not to the data.
const std::string kBody =
    "preamble ignored\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
    "hello\r\n"
    "--XyZ\r\n"
    "content-disposition: form-data; name=\"file\"; filename=\"my \\\"app\\\".apk\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n"
    "PK\x03\x04 data with \r\n--XyNot a delimiter\r\n--Xy\r\n"
    "--XyZ--\r\n"
    "epilogue";

TEST(Multipart, PartsAndDataWhateverTheChunking) {
    // A step of 1 splits each delimiter and header at every position; 1 << 20 is more than the
    // whole body, so the source never cuts a read short before the text ends.
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1 << 20}}) {
        SCOPED_TRACE(step);
        MultipartReader form("XyZ", source_of(kBody, step));
        auto part = form.next_part();
        ASSERT_TRUE(part);
        EXPECT_EQ(part->name, "note");
        EXPECT_EQ(part->file_name, std::nullopt);
        EXPECT_EQ(read_all(form), "hello");
        part = form.next_part();
        ASSERT_TRUE(part);
        EXPECT_EQ(part->name, "file");
        EXPECT_EQ(part->file_name, "my \"app\".apk");
        EXPECT_EQ(part->content_type, "application/octet-stream");
        EXPECT_EQ(read_all(form), "PK\x03\x04 data with \r\n--XyNot a delimiter\r\n--Xy");
        EXPECT_FALSE(form.next_part());
        // Asking again after the last part must give the same answer, not take the epilogue for a
        // part.
        EXPECT_FALSE(form.next_part());
    }
}

TEST(Multipart, UnreadPartsAreSkipped) {
    MultipartReader form("XyZ", source_of(kBody, 2));
    // The data of "note" is left unread, so the next call has to pass over it before it can find
    // the second delimiter.
    ASSERT_TRUE(form.next_part());
    const auto file = form.next_part();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, "file");
    EXPECT_FALSE(form.next_part());
}

TEST(Multipart, MalformedFormsAreRefused) {
    const std::vector<std::string> bodies = {
        "",                                                                     // no delimiter at all
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated",  // ends inside a part
        "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--",                     // no disposition
        "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--B--",  // not form data
        "--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--",               // no field name
        "--B\r\nno colon here\r\n\r\nx\r\n--B--",
        "--Bjunk\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B--",
        "--B\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--B--",     // open quote
        "--B\r\n" + std::string(20000, 'h'),                                    // headers without end
    };
    for (const auto& body : bodies) {
        MultipartReader form("B", source_of(body, 4));
        EXPECT_THROW(
            {
                while (form.next_part()) read_all(form);
            },
            MultipartError)
            << body.substr(0, 60);
    }
}

TEST(Multipart, BoundaryOfTheContentType) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
    // The media type matches in either case, the quotes are taken off while the space inside them
    // stays, and the parameter after the boundary is not part of it.
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data;boundary=\"a b\"; charset=x"), "a b");
    EXPECT_EQ(multipart_boundary("multipart/mixed; boundary=abc"), std::nullopt);
    EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary="), std::nullopt);
    // MIME allows a boundary of at most 70 characters, so 71 is the shortest one that is too long.
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')), std::nullopt);
    EXPECT_EQ(multipart_boundary("application/json"), std::nullopt);
}

}  // namespace
}  // namespace qorva
