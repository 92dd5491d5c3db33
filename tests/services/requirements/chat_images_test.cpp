// Chat image attachments on real files below a docs root: confinement to
// "chapters", count and size limits, content sniffing, reference finding in
// Markdown and HTML, numbering and the message the model receives.
#include <gtest/gtest.h>

#include "services/products/product_test_support.hpp"
#include "services/requirements/chat_images.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// The explicit length 8 takes exactly the PNG signature. With "rest" the file has 12 bytes, a
// multiple of three, so its base64 form needs no padding.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";

class ChatImagesTest : public ::testing::Test {
protected:
    // Parent folders are created first so that nested names such as "shots/photo.jpg" work; this
    // is also what brings the chapters folder into being.
    void image(const std::string& relative, const std::string& bytes = kPng) const {
        fs::create_directories((chapters / relative).parent_path());
        testing::write_text_file(chapters / relative, bytes);
    }
    // The docs root is passed, not the chapters folder, although the references are relative to
    // chapters.
    std::vector<ChatImageAttachment> load(const std::vector<std::string>& references) const {
        return load_chat_images(references, root);
    }

    // Must stay declared before root and chapters, whose initializers read it.
    testing::TempDir dir;
    fs::path root = dir / "docs";
    fs::path chapters = dir / "docs" / "chapters";
};

TEST_F(ChatImagesTest, LoadsUpToSixImagesInOrder) {
    image("a.png");
    image("shots/photo.jpg");  // PNG bytes under a JPEG name: the content decides
    // Repeats count towards the six and get entries of their own. Outer blanks are trimmed, and a
    // "." or an empty segment inside the path is tolerated, whereas a leading "./" is refused in
    // the next test.
    const auto images = load({" a.png ", "shots/./photo.jpg", "shots//photo.jpg", "a.png", "a.png", "a.png"});
    ASSERT_EQ(images.size(), 6u);
    EXPECT_EQ(images[0].reference, "a.png");
    EXPECT_EQ(images[1].label, "Image2");
    EXPECT_EQ(images[1].data_url.rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(images[0].data_url, "data:image/png;base64,iVBORw0KGgpyZXN0");
    EXPECT_EQ(images[0].path, fs::canonical(chapters / "a.png"));
    EXPECT_EQ(images[0].description, "用户随本轮消息粘贴的图片");
    // The files do not exist, yet the answer is 400 and not 404: the count is checked before any
    // file is looked up.
    testing::expect_api_error([&] { load(std::vector<std::string>(7, "missing.png")); }, 400, "chat.imageTooMany");
}

TEST_F(ChatImagesTest, RefusalsByReferenceFileAndContent) {
    image("a.png");
    image("text.png", "hello there");
    // Exactly kChatImageMaxBytes long, signature included, and accepted below; big.png is one byte
    // longer and refused, so the limit is inclusive.
    image("exact.png", kPng + std::string(kChatImageMaxBytes - kPng.size(), 'x'));
    image("big.png", kPng + std::string(kChatImageMaxBytes - kPng.size() + 1, 'x'));
    fs::create_directories(chapters / "folder");
    // A real PNG beside the docs root, so its refusal cannot come from the content. It is tried
    // through ".." and through a symlink inside chapters; a check of the reference text alone
    // would let the symlink pass.
    testing::write_text_file(dir / "secret.png", kPng);
    fs::create_symlink(dir / "secret.png", chapters / "out.png");
    struct Case {
        std::string reference;
        int status;
        std::string code;
    };
    // Codes separate the causes: a blank reference is imageMissing, an absent file is a 404, and a
    // folder, which does exist, is imageInvalid.
    const std::vector<Case> cases = {
        {"  ", 400, "chat.imageMissing"},         {"../secret.png", 400, "chat.imageInvalid"},
        {"/a.png", 400, "chat.imageInvalid"},     {"C:\\a.png", 400, "chat.imageInvalid"},
        {"./a.png", 400, "chat.imageInvalid"},    {"sub/../a.png", 400, "chat.imageInvalid"},
        {"nope.png", 404, "chat.imageNotFound"},  {"out.png", 400, "chat.imageInvalid"},
        {"folder", 400, "chat.imageInvalid"},     {"text.png", 400, "chat.imageInvalid"},
        {"big.png", 400, "chat.imageTooLarge"},
    };
    for (const auto& c : cases) testing::expect_api_error([&] { load({c.reference}); }, c.status, c.code);
    EXPECT_EQ(load({"exact.png"}).size(), 1u);
    testing::expect_api_error([&] { load_chat_images({"a.png"}, dir / "nowhere"); }, 404, "chat.imageNotFound");
}

TEST(ChatImageSniff, FirstBytesDecide) {
    EXPECT_EQ(sniff_image_mime(kPng), "image/png");
    EXPECT_EQ(sniff_image_mime("\xFF\xD8\xFF"), "image/jpeg");
    EXPECT_EQ(sniff_image_mime("GIF89a"), "image/gif");
    EXPECT_EQ(sniff_image_mime("RIFF1234WEBP"), "image/webp");
    // WebP needs 12 bytes: RIFF, four size bytes, then WEBP. This has 11. The PNG case below
    // likewise stops after four of the eight signature bytes.
    EXPECT_EQ(sniff_image_mime("RIFF1234WEB"), std::nullopt);
    EXPECT_EQ(sniff_image_mime("\x89PNG"), std::nullopt);
}

TEST(ChatImageReferences, MarkdownThenHtml) {
    const std::string text =
        "<IMG alt=x SRC='shots/A.png'> ![a](<my shot.png> \"t\") ![b](shots/x.png \"title\") ![c](https://x/y.png) "
        "![d](data:image/png;base64,AA) <img data-src=\"no.png\" src=\"./yes.png\"> <img src=unquoted.png alt=1> "
        "![e](./dot.png) ![broken](no-close <img src=\"open.png>";
    // Markdown images come first even though an HTML one opens the text. Titles are dropped, angle
    // brackets allow a space in the name, and a leading "./" is removed here, before loading would
    // refuse it. Web and data addresses, data-src, and the unclosed link and quote yield nothing.
    EXPECT_EQ(collect_chat_image_attachments(text),
              (std::vector<std::string>{"my shot.png", "shots/x.png", "dot.png", "shots/A.png", "yes.png", "unquoted.png"}));
    EXPECT_EQ(normalize_chat_image_reference("//cdn/x.png"), std::nullopt);
    EXPECT_EQ(normalize_chat_image_reference(" <a b.png "), "a b.png");
}

TEST_F(ChatImagesTest, DocumentImagesAreNumberedAfterTheUsersAndSkippedSilently) {
    image("a.png");
    image("b.png");
    image("c.png");
    image("bad.png", "text");
    const auto user = load({"a.png", "b.png"});
    std::set<fs::path> excluded;
    // Exclusion goes by the resolved path, so another spelling of the same file would still match.
    for (const auto& image : user) excluded.insert(image.path);
    // Of five candidates one remains: a.png is excluded, bad.png is not an image, the second c.png
    // is a repeat and "../x" leaves chapters. Numbering starts after the two user images, and
    // skipped candidates use up no number, hence Image3.
    const auto parts = build_chat_image_parts(
        root, {{"a.png", "dup of user"}, {"bad.png", "x"}, {"c.png", "chapter image"}, {"c.png", "again"}, {"../x", "y"}},
        user.size(), 4, excluded);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].label, "Image3");
    EXPECT_EQ(parts[0].description, "chapter image");
    // A limit of 0 yields nothing even for a valid image.
    EXPECT_TRUE(build_chat_image_parts(root, {{"c.png", "x"}}, 6, 0, {}).empty());

    std::vector<ChatImageAttachment> all = user;
    // User images go first so that the order of the list matches the labels Image1 to Image3.
    all.insert(all.end(), parts.begin(), parts.end());
    std::vector<LlmMessage> messages = {llm_user_message({LlmTextPart{"first"}}), LlmMessage{"assistant", {}},
                                        llm_user_message({LlmTextPart{"please fix"}})};
    append_attachment_list(messages, all);
    const auto& last = messages.back().content;
    // The list is joined to the existing text part, so one text and three images make four parts,
    // the document image last.
    ASSERT_EQ(last.size(), 4u);
    EXPECT_EQ(std::get<LlmTextPart>(last[0]).text,
              "please fix\n\n附件（按顺序）：\n- Image1：用户随本轮消息粘贴的图片\n- Image2：用户随本轮消息粘贴的图片\n"
              "- Image3：chapter image\n请结合图片内容和用户指令完成本次修改。");
    EXPECT_EQ(std::get<LlmImageUrlPart>(last[3]).url, parts[0].data_url);
    // Just the last user message is extended; the earlier one keeps its single part.
    EXPECT_EQ(messages.front().content.size(), 1u);

    // With no text part to extend, one is put in front: text, the original image and two
    // attachments make four.
    std::vector<LlmMessage> image_first = {llm_user_message({LlmImageUrlPart{"data:x"}})};
    append_attachment_list(image_first, user);
    ASSERT_EQ(image_first[0].content.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<LlmTextPart>(image_first[0].content[0]));
    // Without a user message the system message is left as it was.
    std::vector<LlmMessage> no_user = {LlmMessage{"system", {LlmTextPart{"s"}}}};
    append_attachment_list(no_user, user);
    EXPECT_EQ(no_user[0].content.size(), 1u);
}

}  // namespace
}  // namespace qorva
