#include "formats/document_text.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/text.hpp"
#include "formats/document_load.hpp"
#include "formats/docx_paragraphs.hpp"
#include "formats/text_encoding.hpp"
#include "formats/zip_archive.hpp"

namespace qorva {
namespace {

std::string pdf_text(std::string_view bytes) {
    const auto pdf = document_load::load_pdf(bytes);
    std::string text;
    for (int i = 0; i < pdf.document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(pdf.document->create_page(i));
        if (!page) continue;
        const auto utf8 = page->text().to_utf8();
        if (!text.empty()) text += '\n';
        text.append(utf8.begin(), utf8.end());
    }
    if (pdf.document->pages() > 0 && trim_white_space(text).empty()) {
        throw DocumentTextError("the PDF has no text layer", DocumentTextError::Cause::NoTextLayer);
    }
    return text::lossy(text);
}

std::string docx_text(std::string_view bytes) { return docx_plain_text(bytes); }

}  // namespace

namespace document_load {

void silence_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

namespace {

// The parts of a DOCX may be far larger than the file; this bounds what one
// document can make us hold.
constexpr std::uint64_t kDocxXmlMaxBytes = 64ull * 1024 * 1024;

std::unique_ptr<pugi::xml_document> parse_part(const ZipArchive& archive, std::uint64_t index, std::string_view name) {
    const auto xml = read_zip_entry_limited(archive, index, kDocxXmlMaxBytes);
    if (!xml) {
        if (archive.declared_size(index) > kDocxXmlMaxBytes) {
            throw DocumentTextError(std::string(name) + " cannot be read within its limit");
        }
        // Within the limit and still not read whole: its bytes are cut short or broken.
        throw DocumentTextError(std::string(name) + " is damaged", DocumentTextError::Cause::Damaged);
    }
    auto document = std::make_unique<pugi::xml_document>();
    // pugixml expands no DTD entities, so a hostile document cannot grow here.
    // Word and pandoc write the space between two words as a run of its own
    // (<w:t xml:space="preserve"> </w:t>): a text node of white space alone is
    // kept when it is an element's only child, which keeps those runs and
    // still drops the indentation between elements.
    const auto parsed = document->load_buffer(xml->data(), xml->size(),
                                              pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    if (!parsed) {
        throw DocumentTextError(std::string(name) + " is not XML: " + parsed.description(), DocumentTextError::Cause::Damaged);
    }
    return document;
}

}  // namespace

LoadedPdf load_pdf(std::string_view bytes) {
    silence_poppler();
    LoadedPdf pdf;
    pdf.data.assign(bytes.begin(), bytes.end());
    pdf.document.reset(poppler::document::load_from_raw_data(pdf.data.data(), static_cast<int>(pdf.data.size())));
    // Poppler mends what it can of a broken file; one it cannot open at all
    // is cut short or broken, not empty.
    if (!pdf.document) throw DocumentTextError("the PDF cannot be read", DocumentTextError::Cause::Damaged);
    if (pdf.document->is_locked()) throw DocumentTextError("the PDF is locked", DocumentTextError::Cause::Locked);
    return pdf;
}

LoadedDocx load_docx(std::string_view bytes, bool with_styles) {
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(ZipArchive::open_memory(bytes));
    } catch (const ZipError& failure) {
        throw DocumentTextError(std::string("the DOCX archive cannot be read: ") + failure.what(),
                                DocumentTextError::Cause::Damaged);
    }
    const auto index = archive->find("word/document.xml");
    if (!index) throw DocumentTextError("the DOCX has no word/document.xml", DocumentTextError::Cause::Damaged);
    LoadedDocx docx;
    docx.body = parse_part(*archive, *index, "word/document.xml");
    if (with_styles) {
        // Styles only name the headings: a document whose styles cannot be
        // read is still read, with the style ids Word writes by default.
        // So do notes: a part that cannot be read leaves its notes out.
        const auto optional_part = [&](const char* name) -> std::unique_ptr<pugi::xml_document> {
            const auto found = archive->find(name);
            if (!found) return nullptr;
            try {
                return parse_part(*archive, *found, name);
            } catch (const DocumentTextError&) {
                return nullptr;
            }
        };
        docx.styles = optional_part("word/styles.xml");
        docx.footnotes = optional_part("word/footnotes.xml");
        docx.endnotes = optional_part("word/endnotes.xml");
    }
    return docx;
}

}  // namespace document_load


std::string project_document_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string() : text::ascii_lower(path.substr(dot + 1));
}

bool is_text_document_kind(std::string_view kind) {
    return kind == "md" || kind == "markdown" || kind == "txt" || kind == "yml" || kind == "yaml" || kind == "json";
}

bool is_text_without_extension(std::string_view path, std::string_view bytes) {
    const auto slash = path.find_last_of("/\\");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string_view::npos) return false;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
    const auto head = bytes.substr(0, 8192);
    std::size_t control = 0;
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) return false;
        // Tabs, line ends, form feeds and ESC (ISO-2022 text) are text's own.
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1B) ++control;
    }
    return control * 100 <= head.size();
}

std::string project_document_kind(std::string_view path, std::string_view bytes) {
    const std::string kind = project_document_extension(path);
    if (is_text_document_kind(kind) || is_text_without_extension(path, bytes)) return decode_document_text(bytes);
    if (kind == "pdf") return pdf_text(bytes);
    if (kind == "docx") return docx_text(bytes);
    throw DocumentTextError("unsupported document type: " + kind);
}

}  // namespace qorva
