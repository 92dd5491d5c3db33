// Text files as their tools save them: GBK from Chinese Windows tools,
// UTF-16 with a byte-order mark (Notepad's "Unicode"), Windows-1252 from
// Western ones; bytes of no encoding tried are told apart from text.
#include "formats/text_encoding.hpp"

#include <iconv.h>

#include <gtest/gtest.h>

#include "formats/document_sections.hpp"

namespace qorva {
namespace text_encoding_test {

// `text` (UTF-8) in `encoding`, by glibc's iconv.
std::string encoded(const std::string& text, const char* encoding) {
    const iconv_t converter = ::iconv_open(encoding, "UTF-8");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << encoding;
    std::string out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size(), out_left = out.size();
    char* to = out.data();
    EXPECT_NE(::iconv(converter, &in, &in_left, &to, &out_left), static_cast<std::size_t>(-1)) << encoding;
    ::iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

const std::string kChinese = "# 安装\n\n请先安装软件。\n\n## 配置\n\n打开设置，选择语言。\n";

TEST(TextEncoding, EachToolsEncodingIsRead) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8", kChinese, kChinese},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + kChinese, kChinese},
        {"GBK", encoded(kChinese, "GBK"), kChinese},
        {"GB 18030 beyond GBK", encoded("表情 😀 与 𠀀", "GB18030"), "表情 😀 与 𠀀"},
        {"UTF-16 LE with its mark", "\xFF\xFE" + encoded(kChinese, "UTF-16LE"), kChinese},
        {"UTF-16 BE with its mark", "\xFE\xFF" + encoded("Guide\r\nline", "UTF-16BE"), "Guide\r\nline"},
        {"Windows-1252", encoded("Café crème — naïve résumé", "WINDOWS-1252"), "Café crème — naïve résumé"},
        // GB 18030's own byte-order mark, even on a text too short to read as Chinese by its characters.
        {"GB 18030 with its mark", "\x84\x31\x95\x33" + encoded("# 安装 Setup\n", "GB18030"), "# 安装 Setup\n"},
        {"GB 18030 with its mark, longer", "\x84\x31\x95\x33" + encoded(kChinese, "GB18030"), kChinese},
        // Tools that write UTF-16 without a mark: told by where the zero bytes of its ASCII lie.
        {"UTF-16 LE without a mark", encoded(kChinese, "UTF-16LE"), kChinese},
        {"UTF-16 BE without a mark", encoded("## Guide\r\nline 密码\n", "UTF-16BE"), "## Guide\r\nline 密码\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_document_text(c.bytes), c.text) << c.name;
}

TEST(TextEncoding, BytesOfNoEncodingTriedAreNotText) {
    const std::string binary("\x00\x01\x02\xFF\xFE\x80", 6);
    for (const std::string& bytes : {std::string("\xFF"), binary, std::string("\xFF\xFE" "a"), std::string("caf\xE9\x01"), std::string("\xA1"),
                                    std::string("text\0with\0zeros\0", 16), std::string("\x84\x31\x95\x33\x81", 5)}) {
        EXPECT_THROW(decode_document_text(bytes), DocumentEncodingError) << bytes.size();
    }
}

// The sections of a GBK Markdown file and a UTF-16 text file are those of
// their text.
TEST(TextEncoding, SectionsOfEncodedFiles) {
    const auto gbk = project_document_sections("安装.md", encoded(kChinese, "GBK"));
    ASSERT_EQ(gbk.size(), 1u);
    EXPECT_EQ(gbk[0].title, "配置");
    EXPECT_EQ(gbk[0].body, "打开设置，选择语言。");
    const auto utf16 = project_document_sections("notes.txt", "\xFF\xFE" + encoded("## 登录\n输入密码。\n", "UTF-16LE"));
    ASSERT_EQ(utf16.size(), 1u);
    EXPECT_EQ(utf16[0].title, "登录");
    EXPECT_EQ(utf16[0].body, "输入密码。");
}

}  // namespace text_encoding_test
}  // namespace qorva
