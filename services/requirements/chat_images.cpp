/*
 * Turns image references into data URLs and attaches them to a chat message for the model.
 * load_chat_images takes a list of references and throws at the first bad one, while
 * build_chat_image_parts takes references with descriptions and skips those it cannot use. Both
 * resolve paths inside the chapters folder, read under a size limit and take the image type from
 * the bytes, not from the file name. collect_chat_image_attachments finds references in Markdown
 * and HTML text, and append_attachment_list adds a labelled list and the images to the last user
 * message.
 */
#include "services/requirements/chat_images.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserImageDescription = "用户随本轮消息粘贴的图片";

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

[[noreturn]] void invalid() { throw bad_request("chat.imageInvalid"); }

// Compares whole components, so "/d/chapters2/a.png" is not inside "/d/chapters", though a plain
// text prefix test would say so. The folder itself is not inside either, because a component must
// be left over. Both paths have to be canonical for the answer to mean anything.
bool inside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

std::string base64(std::string_view bytes) {
    // Each started group of three bytes becomes four characters, and EVP_EncodeBlock also writes a
    // closing zero. Four bytes need 4 * ((4 + 2) / 3) + 1 = 9 places; the call returns 8 and the
    // resize drops the zero.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The file's bytes, opened without following a link and only when it is
// still a regular file of at most the limit.
std::string read_image_bytes(const fs::path& path) {
    // O_NOFOLLOW refuses a link as the last component. O_NONBLOCK keeps the open from waiting for
    // a writer if the path has become a FIFO, which the check below then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open image");
    // Closes the descriptor on the normal return and on each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks the descriptor, not the path, so the answer is about the very file that will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw std::runtime_error("not a regular file");
    std::string bytes;
    char buffer[64 * 1024];
    // Reading goes on at exactly the limit, so that one more byte shows the file to be too large
    // instead of being cut off unnoticed. The text can pass the limit by at most one 64 KiB
    // buffer.
    while (bytes.size() <= kChatImageMaxBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read image");
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > kChatImageMaxBytes) throw std::runtime_error("image grew past the limit");
    return bytes;
}

// Failures to resolve, inspect, read or recognise the file all become an empty result, so the
// caller can move on to its next reference.
std::optional<ChatImageAttachment> try_document_image(const fs::path& docs_root, const std::string& reference,
                                                      const std::string& label, const std::string& description,
                                                      const std::set<fs::path>& excluded) {
    fs::path path;
    try {
        path = resolve_chat_image_path(docs_root, reference);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The resolved path is canonical, so the excluded paths must be canonical too or they will not
    // match.
    if (excluded.contains(path)) return std::nullopt;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    // Turns away a large file before any of it is read; read_image_bytes applies the limit again
    // to what it actually reads.
    const auto size = fs::file_size(path, ec);
    if (ec || size > kChatImageMaxBytes) return std::nullopt;
    std::string bytes;
    try {
        bytes = read_image_bytes(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto mime = sniff_image_mime(bytes);
    if (!mime) return std::nullopt;
    return ChatImageAttachment{reference, label, path, "data:" + std::string(*mime) + ";base64," + base64(bytes),
                               description};
}

}  // namespace

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
    if (bytes.size() >= 8 && bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
    if (bytes.size() < 3) return std::nullopt;
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.size() < 6) return std::nullopt;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // Bytes 4 to 7 hold a length and are not looked at. The tag at offset 8 is needed because
    // other formats, such as WAV, also start with "RIFF".
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

// Works in two stages: the text of the reference is checked first, then the file system resolves
// it and the result is tested again. A malformed reference or one leading outside gives
// "chat.imageInvalid", one that does not resolve gives "chat.imageNotFound".
fs::path resolve_chat_image_path(const fs::path& docs_root, std::string_view reference) {
    if (reference.empty() || reference.front() == '/' || reference.front() == '\\') invalid();
    // A zero byte would end the path early once it is passed to the system as a C string.
    if (reference.find('\0') != std::string_view::npos) invalid();
    const auto parts = text::split_keeping_empty(reference, "/\\");
    // "./x" starts with a current-folder component; "a/./b" is fine.
    if (text::starts_with_drive(parts.front()) || parts.front() == ".") invalid();
    fs::path relative;
    for (const auto part : parts) {
        if (part == "..") invalid();
        // These parts add nothing to the path: "img//./a.png" becomes "img/a.png".
        if (part.empty() || part == ".") continue;
        relative /= std::string(part);
    }
    if (relative.empty()) invalid();
    std::error_code ec;
    // The folder is made canonical as well; if the docs root were reached through a link, the
    // resolved image would otherwise not share its leading components.
    const fs::path chapters = fs::canonical(docs_root / "chapters", ec);
    if (ec) throw not_found("chat.imageNotFound");
    const fs::path resolved = fs::canonical(chapters / relative, ec);
    if (ec) throw not_found("chat.imageNotFound");
    // Has to come after links are resolved, because a link below the chapters folder can lead out
    // of it without any ".." in the reference.
    if (!inside(chapters, resolved)) invalid();
    return resolved;
}

ChatImageAttachment read_chat_image(std::string_view reference, std::string_view label, const fs::path& path,
                                    std::uint64_t size) {
    if (size > kChatImageMaxBytes) throw bad_request("chat.imageTooLarge");
    std::string bytes;
    try {
        bytes = read_image_bytes(path);
    } catch (const std::exception& failure) {
        // The caller's checks have passed by now, so a failure here, such as a file that grew in
        // the meantime, is reported as an internal error and not as a bad request.
        throw internal_error_from(failure);
    }
    const auto mime = sniff_image_mime(bytes);
    if (!mime) invalid();
    return {std::string(reference), std::string(label), path,
            "data:" + std::string(*mime) + ";base64," + base64(bytes), std::string(kUserImageDescription)};
}

// All or nothing: the first bad reference throws and no images are returned. Repeated references
// are kept, and the labels follow the position in the list, starting at "Image1".
std::vector<ChatImageAttachment> load_chat_images(const std::vector<std::string>& references, const fs::path& docs_root) {
    if (references.size() > kChatImageMaxCount) throw bad_request("chat.imageTooMany");
    std::vector<ChatImageAttachment> images;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const std::string reference(trim_white_space(references[i]));
        if (reference.empty()) throw bad_request("chat.imageMissing");
        const fs::path path = resolve_chat_image_path(docs_root, reference);
        std::error_code ec;
        // The path came back canonical, so a link found here was put in place afterwards; it is
        // not a regular file and is refused.
        const auto status = fs::symlink_status(path, ec);
        if (ec) throw not_found("chat.imageNotFound");
        if (!fs::is_regular_file(status)) invalid();
        const auto size = fs::file_size(path, ec);
        if (ec) throw not_found("chat.imageNotFound");
        images.push_back(read_chat_image(reference, "Image" + std::to_string(i + 1), path, size));
    }
    return images;
}

// Accepts what stands between the parentheses of a Markdown image or in a src value. "<my
// pic.png>" keeps its space and gives "my pic.png", while in the plain form the first white space
// ends the reference, so a title after "a.png" is dropped. Blank and remote references give
// nothing.
std::optional<std::string> normalize_chat_image_reference(std::string_view raw) {
    std::string_view text = trim_white_space(raw);
    if (text.empty()) return std::nullopt;
    if (text.front() == '<') {
        text.remove_prefix(1);
        text = trim_white_space(text.substr(0, text.find('>')));
    } else {
        std::size_t end = 0;
        // The end moves only past characters that are not white space, and whole characters are
        // decoded, so the cut cannot fall inside a multi-byte one.
        text::Utf8Reader reader(text);
        while (!reader.done() && !is_white_space(reader.next())) end = reader.position();
        text = text.substr(0, end);
    }
    // resolve_chat_image_path refuses a leading "." component, so the common "./a.png" form has to
    // lose it here.
    if (text.starts_with("./")) text.remove_prefix(2);
    text = trim_white_space(text);
    if (text.empty()) return std::nullopt;
    for (const std::string_view remote : {"http://", "https://", "data:", "//"}) {
        if (text.starts_with(remote)) return std::nullopt;
    }
    return std::string(text);
}

// The Markdown references come first and those from img tags after them, whatever their order in
// the text. Repeats are kept; build_chat_image_parts drops them by its own set.
std::vector<std::string> collect_chat_image_attachments(std::string_view text) {
    std::vector<std::string> markdown;
    std::size_t at = 0;
    while ((at = text.find("![", at)) != std::string_view::npos) {
        const std::size_t close = text.find("](", at + 2);
        if (close == std::string_view::npos) {
            at += 2;
            continue;
        }
        const std::size_t end = text.find(')', close + 2);
        if (end == std::string_view::npos) {
            at = close + 2;
            continue;
        }
        // In "![x](a.png)" the "](" is at 3 and the ")" at 10, so five characters from position 5
        // give "a.png".
        if (auto reference = normalize_chat_image_reference(text.substr(close + 2, end - close - 2))) {
            markdown.push_back(std::move(*reference));
        }
        at = end + 1;
    }

    // Lowering only ASCII letters keeps each byte in its place, so positions found in the lowered
    // copy are valid in the original text, from which the values are cut with their case intact.
    const std::string lowered = text::ascii_lower(text);
    const std::string_view low = lowered;
    std::vector<std::string> html;
    at = 0;
    while ((at = low.find("<img", at)) != std::string_view::npos) {
        const std::size_t tag_end = low.find('>', at);
        if (tag_end == std::string_view::npos) break;
        std::size_t search = at + 4;
        while (true) {
            const std::size_t src = low.find("src", search);
            if (src == std::string_view::npos || src >= tag_end) break;
            // Moved on before any of the checks below, so that each continue searches past this
            // match and the loop ends.
            search = src + 3;
            const bool spaced_before = src > at && ascii_space((low[src - 1]));
            const std::size_t after = src + 3;
            // With the white space required in front, this leaves only the attribute itself:
            // "data-src" fails on the "-" before it and "srcset" on the "s" after it.
            const bool fits_after = after == tag_end || low[after] == '=' ||
                                    ascii_space((low[after]));
            if (!spaced_before || !fits_after) continue;
            std::size_t p = after;
            while (p < tag_end && ascii_space((low[p]))) ++p;
            if (p >= tag_end || low[p] != '=') continue;
            ++p;
            while (p < tag_end && ascii_space((low[p]))) ++p;
            std::optional<std::string_view> value;
            if (p < tag_end && (low[p] == '"' || low[p] == '\'')) {
                const std::size_t closing = low.find(low[p], p + 1);
                // The closing quote must lie before the tag's end; otherwise there is no value and
                // the tag adds no reference.
                if (closing != std::string_view::npos && closing < tag_end) value = text.substr(p + 1, closing - p - 1);
            } else {
                std::size_t end = p;
                while (end < tag_end && !ascii_space((low[end]))) ++end;
                value = text.substr(p, end - p);
            }
            if (value) {
                if (auto reference = normalize_chat_image_reference(*value)) html.push_back(std::move(*reference));
            }
            // The first src followed by an equals sign settles the tag, even when its value gave
            // no reference.
            break;
        }
        at = tag_end + 1;
    }
    markdown.insert(markdown.end(), std::make_move_iterator(html.begin()), std::make_move_iterator(html.end()));
    return markdown;
}

std::vector<ChatImageAttachment> build_chat_image_parts(const fs::path& docs_root,
                                                        const std::vector<std::pair<std::string, std::string>>& pairs,
                                                        std::size_t offset, std::size_t limit,
                                                        const std::set<fs::path>& excluded) {
    std::vector<ChatImageAttachment> images;
    std::set<std::string> seen;
    for (const auto& [raw, description] : pairs) {
        if (images.size() >= limit) break;
        const std::string reference(trim_white_space(raw));
        // A reference is marked as seen before it is tried, so one that cannot be used is not
        // tried a second time.
        if (reference.empty() || !seen.insert(reference).second) continue;
        // Numbers count the accepted images, not the pairs. With an offset of 2 and an unusable
        // first pair, the second pair still becomes "Image3", so the labels have no gaps.
        const std::string label = "Image" + std::to_string(images.size() + offset + 1);
        if (auto image = try_document_image(docs_root, reference, label, description, excluded)) {
            images.push_back(std::move(*image));
        }
    }
    return images;
}

std::optional<std::string> attachment_list_prompt(const std::vector<ChatImageAttachment>& images) {
    if (images.empty()) return std::nullopt;
    std::string text = "附件（按顺序）：";
    for (const auto& image : images) text += "\n- " + image.label + "：" + image.description;
    text += "\n请结合图片内容和用户指令完成本次修改。";
    return text;
}

void append_attachment_list(std::vector<LlmMessage>& messages, const std::vector<ChatImageAttachment>& images) {
    const auto list = attachment_list_prompt(images);
    if (!list) return;
    LlmMessage* last_user = nullptr;
    for (auto& message : messages) {
        if (message.role == "user") last_user = &message;
    }
    // Without a user message there is nothing to attach to, and the messages stay unchanged.
    if (last_user == nullptr) return;
    auto& parts = last_user->content;
    // The list has to sit in a text part at the front, ahead of the images. A message that is
    // empty or opens with another kind of part gets a new one; otherwise the list joins the
    // existing text after a blank line.
    if (parts.empty() || !std::holds_alternative<LlmTextPart>(parts.front())) {
        parts.insert(parts.begin(), LlmTextPart{*list});
    } else {
        std::get<LlmTextPart>(parts.front()).text += "\n\n" + *list;
    }
    // Added in the order of the list, so the new image parts line up with its labels.
    for (const auto& image : images) parts.push_back(LlmImageUrlPart{image.data_url});
}

}  // namespace qorva
