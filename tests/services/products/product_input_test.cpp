/*
 * Checks the path from a JSON body to an accepted product: reading settles types and defaults,
 * then validation trims, normalises or refuses the values. Wrong shapes throw JsonShapeError,
 * while unacceptable values give a 400 with a code and the field it concerns. The refusal cases
 * start from one valid input and spoil it, so the expected code comes from the edit. The profile
 * checks for icons, homepage addresses and credential masks are called directly, with icon texts
 * built by a small base64 encoder.
 */
#include "services/products/product_input.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "product_test_support.hpp"
#include "services/products/profile_fields.hpp"

namespace qorva {
namespace {

using testing::expect_api_error;

// Must pass validation as it stands, otherwise a case could be refused for something it did not
// edit. The address is needed because the project type is left at its default, and a web product
// without an address is refused.
ProductInput valid_input() {
    ProductInput input;
    input.name = "Shop";
    input.access_url = "https://shop.example";
    input.environment = "local";
    input.document_language = "zh-CN";
    return input;
}

// Counts pieces, not bytes: 201 times "中" is 201 characters but 603 bytes, which lets the tests
// tell a character limit from a byte limit.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

TEST(ProductInputValidation, RefusalsInCheckOrder) {
    struct Case {
        const char* what;
        std::function<void(ProductInput&)> edit;
        const char* code;
        const char* field;
    };
    const Case cases[] = {
        {"blank name", [](auto& in) { in.name = " \t"; }, "product.name.required", "name"},
        {"201 characters", [](auto& in) { in.name = repeat("中", 201); }, "product.name.tooLong", "name"},
        {"empty name hides bad environment", [](auto& in) { in.name = ""; in.environment = "dev"; },
         "product.name.required", "name"},
        {"121-character title", [](auto& in) { in.title = repeat("t", 121); }, "product.title.tooLong", "title"},
        {"tab inside title", [](auto& in) { in.title = "a\tb"; }, "product.title.invalid", "title"},
        {"C1 control in title", [](auto& in) { in.title = "a\xC2\x85" "b"; }, "product.title.invalid", "title"},
        {"web without address", [](auto& in) { in.access_url = " "; }, "product.accessUrl.invalid", "accessUrl"},
        {"bare http://", [](auto& in) { in.access_url = "http://"; }, "product.accessUrl.invalid", "accessUrl"},
        {"prefix in capitals", [](auto& in) { in.access_url = "HTTP://x"; }, "product.accessUrl.invalid", "accessUrl"},
        {"ftp for android", [](auto& in) { in.project_type = ProjectType::Android; in.access_url = "ftp://x"; },
         "product.accessUrl.invalid", "accessUrl"},
        {"2049-character address", [](auto& in) { in.access_url = "http://" + repeat("a", 2042); },
         "product.accessUrl.tooLong", "accessUrl"},
        {"capital environment", [](auto& in) { in.environment = "Staging"; }, "product.environment.invalid", "environment"},
        {"unknown language", [](auto& in) { in.document_language = "zh-CN,fr"; }, "product.documentLanguage.invalid",
         "documentLanguage"},
        {"EN in capitals", [](auto& in) { in.document_language = "EN"; }, "product.documentLanguage.invalid",
         "documentLanguage"},
        {"commas only", [](auto& in) { in.document_language = " , ,"; }, "product.documentLanguage.required",
         "documentLanguage"},
        {"empty template", [](auto& in) { in.document_template = ""; }, "product.documentTemplate.invalid",
         "documentTemplate"},
        {"underscore template", [](auto& in) { in.document_template = "my_theme"; }, "product.documentTemplate.invalid",
         "documentTemplate"},
        {"65-byte template", [](auto& in) { in.document_template = repeat("a", 65); }, "product.documentTemplate.invalid",
         "documentTemplate"},
        {"alternate without authority", [](auto& in) { in.language_alternate_url = "https://"; },
         "product.languageAlternateUrl.invalid", "languageAlternateUrl"},
        {"alternate path only", [](auto& in) { in.language_alternate_url = "https:///docs"; },
         "product.languageAlternateUrl.invalid", "languageAlternateUrl"},
        {"alternate with user", [](auto& in) { in.language_alternate_url = "https://me@site.example"; },
         "product.languageAlternateUrl.invalid", "languageAlternateUrl"},
        {"alternate with space", [](auto& in) { in.language_alternate_url = "https://a b.example"; },
         "product.languageAlternateUrl.invalid", "languageAlternateUrl"},
        {"alternate ftp", [](auto& in) { in.language_alternate_url = "ftp://site.example"; },
         "product.languageAlternateUrl.invalid", "languageAlternateUrl"},
    };
    for (const auto& c : cases) {
        // A fresh input for each case keeps one edit from leaking into the next and hiding the
        // code expected there.
        auto input = valid_input();
        c.edit(input);
        SCOPED_TRACE(c.what);
        expect_api_error([&] { validate_product_input(input); }, 400, c.code, std::string(c.field));
    }
}

TEST(ProductInputValidation, NormalisesWhatItAccepts) {
    auto input = valid_input();
    // 200 characters are accepted although they take 600 bytes and have blanks around them, so
    // trimming comes before counting and the count is of characters.
    input.name = "  " + repeat("名", 200) + " ";
    input.title = "   ";
    input.environment = " staging ";
    input.document_language = " zh-CN , en ,zh-CN";
    input.document_template = " Classic ";
    input.language_alternate_url = " HTTPS://Docs.Example.com/en/page?x#y ";
    input.root_path = "   ";
    auto out = validate_product_input(input);
    EXPECT_EQ(out.name, repeat("名", 200));
    // A blank title stays present as an empty string, whereas a blank root path below becomes no
    // value at all. Callers can tell the two apart, so the results are not interchangeable.
    EXPECT_EQ(out.title, std::optional<std::string>(""));
    EXPECT_EQ(out.environment, "staging");
    // Entries are trimmed and the repeated zh-CN is dropped, keeping the order of first
    // appearance.
    EXPECT_EQ(out.document_language, "zh-CN,en");
    EXPECT_EQ(out.document_template, "classic");
    // Just the scheme and host remain: the scheme is put in lower case, the host keeps its
    // capitals, and path, query and fragment are cut off.
    EXPECT_EQ(out.language_alternate_url, "https://Docs.Example.com");
    EXPECT_EQ(out.root_path, std::nullopt);

    // An address without a scheme is given https before its path is removed.
    EXPECT_EQ(validate_language_alternate_url(std::string("docs.example.com/cn")), "https://docs.example.com");
    EXPECT_EQ(validate_language_alternate_url(std::string("  ")), std::nullopt);
    // 64 is the longest template name accepted; the refusal cases above cover 65.
    EXPECT_EQ(normalize_document_template(repeat("a", 64)), repeat("a", 64));

    input = valid_input();
    input.project_type = ProjectType::Ios;
    // An app product may leave the address empty, but one that is given is still kept, and the ftp
    // case above shows that its prefix is checked for apps too.
    input.access_url = "";
    EXPECT_EQ(validate_product_input(input).access_url, "");
    input.access_url = "http://x";
    EXPECT_EQ(validate_product_input(input).access_url, "http://x");
}

TEST(ProductInputReading, DefaultsNullsAndTypes) {
    const auto read = [](const char* text) {
        const Json body = parse_json_strict(text);
        return read_product_input(RecordReader(body, "ProductInput"));
    };
    // A null title reads like a missing one, and the unknown key "color" is ignored. The fields
    // left out take the defaults checked below.
    const auto input = read(R"({"name":"a","environment":"local","documentLanguage":"en","title":null,"color":1})");
    EXPECT_EQ(input.title, std::nullopt);
    EXPECT_EQ(input.access_url, "");
    EXPECT_EQ(input.project_type, ProjectType::Web);
    EXPECT_FALSE(input.has_website);

    // Null is refused for projectType, hasWebsite and accessUrl, although leaving them out is
    // fine. The first text lacks the required name, and "Web" fails because type names are matched
    // in exact case.
    for (const char* text : {
             R"({"environment":"local","documentLanguage":"en"})",
             R"({"name":"a","environment":"local","documentLanguage":"en","projectType":"Web"})",
             R"({"name":"a","environment":"local","documentLanguage":"en","projectType":null})",
             R"({"name":"a","environment":"local","documentLanguage":"en","hasWebsite":null})",
             R"({"name":"a","environment":"local","documentLanguage":"en","hasWebsite":"yes"})",
             R"({"name":"a","environment":"local","documentLanguage":"en","accessUrl":null})",
             R"({"name":1,"environment":"local","documentLanguage":"en"})",
         }) {
        EXPECT_THROW(read(text), JsonShapeError) << text;
    }
}

// Encodes bytes as padded base64 after the header. The header is passed without its comma, which
// is added here.
std::string data_url(const char* header, std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = std::string(header) + ",";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        // The cast to unsigned char matters where char is signed: a byte such as 0xFF would widen
        // to a negative number, and its high bits would overwrite the byte already placed in the
        // chunk.
        if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        // Three bytes form 24 bits, read out as four groups of six. A lone last byte 0x2D gives
        // the values 11 and 16, "L" and "Q", and the two missing bytes become "==".
        out.push_back(kAlphabet[(chunk >> 18) & 63]);
        out.push_back(kAlphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=');
    }
    return out;
}

TEST(ProfileFields, IconChecks) {
    using namespace std::string_view_literals;
    // The declared type and the leading bytes of the content have to agree, so the samples carry
    // just a signature and a little filler.
    const std::string png = data_url("data:image/png;base64", "\x89PNG\r\n\x1A\n----"sv);
    EXPECT_EQ(validate_project_icon(" " + png + " "), png);
    EXPECT_EQ(validate_project_icon(data_url("data:image/jpg;base64", "\xFF\xD8\xFF\xE0"sv)).has_value(), true);
    EXPECT_EQ(validate_project_icon(data_url("data:image/gif;base64", "GIF89a")).has_value(), true);
    // The sv suffix keeps the length of the literal. Without it the text would end at the first of
    // the four zero bytes and the WEBP mark would be lost.
    EXPECT_EQ(validate_project_icon(data_url("data:image/webp;base64", "RIFF\0\0\0\0WEBPVP8 "sv)).has_value(), true);
    EXPECT_EQ(validate_project_icon(std::string("  ")), std::nullopt);
    EXPECT_EQ(validate_project_icon(std::nullopt), std::nullopt);

    std::string padded = png.substr(0, png.find(',') + 1);
    // The size limit counts the whole text, header included: 22 bytes of header leave room for
    // 699,978 letters. One more letter must change the code from invalid to tooLarge.
    padded += std::string(700'000 - padded.size(), 'A');
    expect_api_error([&] { validate_project_icon(padded + "A"); }, 400, "product.icon.tooLarge", "iconDataUrl");
    // Exactly 700,000 bytes passes the size test and fails later, on its content.
    expect_api_error([&] { validate_project_icon(padded); }, 400, "product.icon.invalid", "iconDataUrl");

    const std::string jpeg_as_png = data_url("data:image/png;base64", "\xFF\xD8\xFF\xE0\x00\x10JFIF"sv);
    // 13 bytes: the last group is "LQ==", one byte with four zero leftover bits.
    const std::string odd = data_url("data:image/png;base64", "\x89PNG\r\n\x1A\n-----"sv);
    // The two spoiled variants below cut or change characters at fixed places from the end, so
    // this ending has to hold first.
    ASSERT_EQ(odd.substr(odd.size() - 4), "LQ==");
    EXPECT_EQ(validate_project_icon(odd), odd);
    const std::string unpadded = odd.substr(0, odd.size() - 2);
    std::string dirty_bits = odd;
    // Q is 010000 and R is 010001. The top two bits complete the byte 0x2D in both, so a lenient
    // decoder would accept either spelling; the validator has to refuse the second.
    dirty_bits[dirty_bits.size() - 3] = 'R';  // same byte, nonzero leftover bits
    // A missing comma or empty content is invalid, while an unlisted type, or a known one in
    // capitals, is invalidType. The blank inserted after the first group of four is refused,
    // although blanks around the whole text are trimmed.
    const std::pair<std::string, const char*> refusals[] = {
        {"data:image/png;base64", "product.icon.invalid"},
        {"data:image/PNG;base64," + png.substr(png.find(',') + 1), "product.icon.invalidType"},
        {"data:image/svg+xml;base64,PHN2Zz4=", "product.icon.invalidType"},
        {"data:image/png;base64,", "product.icon.invalid"},
        {jpeg_as_png, "product.icon.invalid"},
        {unpadded, "product.icon.invalid"},
        {png.substr(0, png.find(',') + 5) + " " + png.substr(png.find(',') + 5), "product.icon.invalid"},
        {dirty_bits, "product.icon.invalid"},
    };
    for (const auto& [text, code] : refusals) {
        // Shows the start of the text alone, enough to recognise the header without printing the
        // full content.
        SCOPED_TRACE(text.substr(0, 40));
        expect_api_error([&] { validate_project_icon(text); }, 400, code, "iconDataUrl");
    }
}

TEST(ProfileFields, HomepageAndCredentialMask) {
    EXPECT_EQ(validate_homepage_url(std::string(" https://a.example ")), "https://a.example");
    EXPECT_EQ(validate_homepage_url(std::string("")), std::nullopt);
    expect_api_error([] { validate_homepage_url(std::string("www.example.com")); }, 400, "product.homepageUrl.invalid",
                     "homepageUrl");
    // 8 characters of prefix plus 2041 letters make 2049, the same length that is refused for the
    // access address.
    expect_api_error([] { validate_homepage_url("https://" + std::string(2041, 'a')); }, 400,
                     "product.homepageUrl.tooLong", "homepageUrl");

    // Texts of up to two characters are hidden completely, since showing the first would reveal
    // half or more. From three on, the first character stays. Characters count, not bytes: "中文"
    // has six bytes but is still masked whole. The three stars are fixed, so the mask does not
    // tell the length.
    const std::pair<const char*, const char*> masks[] = {
        {"", "***"}, {"ab", "***"}, {"中文", "***"}, {"abc", "a***"}, {"张三丰", "张***"}, {"alice", "a***"}};
    for (const auto& [text, mask] : masks) EXPECT_EQ(mask_credential_text(text), mask) << text;
}

}  // namespace
}  // namespace qorva
