/*
 * Turns a DOCX into a flat list of paragraphs in reading order, each with its text, heading level
 * and type. docx_paragraphs loads the archive, reads the style sheet into a Styles table, then
 * sends a Walker once over the body. The Walker goes down through block elements to paragraphs and
 * through their inline content to runs, gathering text in a working Paragraph before a
 * DocxParagraph is made of it. Open fields, note numbers and the table or box depth live in the
 * Walker and carry over from one paragraph to the next, so the elements must be visited in
 * document order.
 */
#include "formats/docx_paragraphs.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/text.hpp"
#include "formats/document_load.hpp"

namespace qorva {
namespace {

// A paragraph's own style chain is followed this far (a loop in "basedOn" ends it).
constexpr int kStyleChainLimit = 16;
// Text boxes in text boxes, or a note that is in a box, go this deep at most.
constexpr int kNestingLimit = 8;

// What one style says itself, before inheritance. An empty optional sends along_chain on to the
// based_on style, while a level of 0 or a bold of false is an answer and ends the search.
struct StyleFacts {
    std::optional<int> level;  // 1-9 for a heading, 0 for body text; nullopt when the style says nothing
    std::optional<double> size;
    std::optional<bool> bold;
    std::string based_on;
    bool contents = false;  // a table of contents' own style
};

// "heading 2", "Heading2" and "Title" as Word and pandoc name and id them;
// a localised Word keeps the English style name in styles.xml.
std::optional<int> level_of_style_name(std::string_view name) {
    // Only a single digit from 1 to 9 counts: "heading 2" and "Heading2" both leave "2" and give
    // 2, while "heading 10" leaves two characters and gives nullopt.
    const std::string lower = text::ascii_lower(text::fold_white_space(name));
    if (lower == "title") return 1;
    std::string_view rest(lower);
    if (!rest.starts_with("heading")) return std::nullopt;
    rest.remove_prefix(7);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.size() != 1 || rest[0] < '1' || rest[0] > '9') return std::nullopt;
    return rest[0] - '0';
}

// Word's "toc 1" to "toc 9" and "TOC Heading" (ids TOC1, TOCHeading),
// LibreOffice's "Contents 1" to "Contents 10" and "Contents Heading".
bool is_contents_style(std::string_view name) {
    // Spaces are dropped so that names and ids compare alike: "TOC 1" and "TOC1" both become
    // "toc1", leaving "1" after the prefix. A bare "toc" leaves nothing and is no match.
    std::string lower;
    for (const char c : text::ascii_lower(name)) {
        if (c != ' ') lower += c;
    }
    for (const std::string_view prefix : {std::string_view("toc"), std::string_view("contents")}) {
        if (!lower.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(lower).substr(prefix.size());
        if (rest == "heading" || (!rest.empty() && text::is_decimal_digits(rest))) return true;
    }
    return false;
}

// w:outlineLvl counts from 0; 9 is body text.
std::optional<int> level_of_outline(const pugi::xml_node& properties) {
    // A missing element gives nullopt, so the caller may look elsewhere; an element saying body
    // text gives 0, which settles the matter. For example, a value of 1 gives level 2, and 9 or an
    // unreadable value gives 0.
    const auto outline = properties.child("w:outlineLvl");
    if (!outline) return std::nullopt;
    const int value = outline.attribute("w:val").as_int(9);
    return value >= 0 && value < 9 ? std::optional<int>(value + 1) : std::optional<int>(0);
}

// A toggle such as w:b: present without a value, or "1", "true", "on", is on.
std::optional<bool> toggle(const pugi::xml_node& properties, const char* name) {
    const auto node = properties.child(name);
    if (!node) return std::nullopt;
    const std::string value = text::ascii_lower(node.attribute("w:val").as_string("true"));
    return !(value == "0" || value == "false" || value == "off" || value == "none");
}

// w:sz is in half points.
std::optional<double> size_of(const pugi::xml_node& properties) {
    const auto node = properties.child("w:sz");
    if (!node) return std::nullopt;
    // 24 gives 12 points. Zero, negative or unreadable sizes count as not stated, so the lookup
    // goes on to the style.
    const double half_points = node.attribute("w:val").as_double(0);
    return half_points > 0 ? std::optional<double>(half_points / 2) : std::nullopt;
}

struct Styles {
    std::map<std::string, StyleFacts> paragraph;
    double default_size = 0;
    bool default_bold = false;
};

// Without a styles part the table stays empty, and sizes then come only from the runs themselves
// (0 when they have none).
Styles read_styles(const pugi::xml_document* document) {
    Styles out;
    if (!document) return out;
    const auto root = document->child("w:styles");
    const auto defaults = root.child("w:docDefaults").child("w:rPrDefault").child("w:rPr");
    out.default_size = size_of(defaults).value_or(0);
    out.default_bold = toggle(defaults, "w:b").value_or(false);
    for (const auto& style : root.children("w:style")) {
        // A style without a type is taken as a paragraph style; other types are left out, so their
        // ids are unknown to the lookups below.
        if (std::string_view(style.attribute("w:type").as_string("paragraph")) != "paragraph") continue;
        StyleFacts facts;
        const std::string_view name = style.child("w:name").attribute("w:val").as_string();
        // The outline level goes before the name: a style named "heading 1" whose outline level is
        // 9 is body text.
        facts.level = level_of_outline(style.child("w:pPr"));
        if (!facts.level) facts.level = level_of_style_name(name);
        facts.size = size_of(style.child("w:rPr"));
        facts.bold = toggle(style.child("w:rPr"), "w:b");
        facts.based_on = style.child("w:basedOn").attribute("w:val").as_string();
        facts.contents = is_contents_style(name);
        out.paragraph[style.attribute("w:styleId").as_string()] = std::move(facts);
    }
    return out;
}

// The first value `pick` finds along the style's chain.
template <class T, class Pick>
std::optional<T> along_chain(const Styles& styles, std::string id, Pick pick) {
    // The step limit is what ends a loop such as A based on B based on A. An id that is not in the
    // table ends the search without a value.
    for (int step = 0; step < kStyleChainLimit && !id.empty(); ++step) {
        const auto found = styles.paragraph.find(id);
        if (found == styles.paragraph.end()) return std::nullopt;
        if (auto value = pick(found->second)) return value;
        id = found->second.based_on;
    }
    return std::nullopt;
}

// An id that the table lacks is read as if it were a name, so "Heading2" still gives 2 without a
// styles part. For a known style the id is not consulted, only the facts along its chain.
int level_of_style(const Styles& styles, const std::string& id) {
    if (id.empty()) return 0;
    if (styles.paragraph.find(id) == styles.paragraph.end()) return level_of_style_name(id).value_or(0);
    return along_chain<int>(styles, id, [](const StyleFacts& facts) { return facts.level; }).value_or(0);
}

// Only the style's own flag is asked, not its chain: a style merely based on a contents style does
// not count as one.
bool is_contents_paragraph(const Styles& styles, const std::string& id) {
    if (id.empty()) return false;
    const auto found = styles.paragraph.find(id);
    return found != styles.paragraph.end() ? found->second.contents : is_contents_style(id);
}

// pugixml returns an empty node for a missing child, so a control without properties or gallery
// simply yields an empty string here and is read as normal content.
bool is_contents_control(const pugi::xml_node& sdt) {
    const auto properties = sdt.child("w:sdtPr");
    for (const char* holder : {"w:docPartObj", "w:docPartList"}) {
        const std::string gallery =
            text::ascii_lower(properties.child(holder).child("w:docPartGallery").attribute("w:val").as_string());
        if (gallery == "table of contents") return true;
    }
    return false;
}

// The word must stand alone or be followed by a space or a switch: "TOC \o" matches, an
// instruction that merely begins with the same letters does not.
bool is_contents_field(std::string_view instruction) {
    const std::string folded = text::ascii_lower(trim_white_space(instruction));
    return folded == "toc" || folded.starts_with("toc ") || folded.starts_with("toc\\");
}

// A tracked move keeps its text twice, where it was (w:moveFrom, in w:t as
// any text) and where it went (w:moveTo): the document as it now stands
// holds it once, where it went.
bool is_moved_away(std::string_view name) { return name == "w:moveFrom"; }

// A field between its "begin" and "end" marks. The instruction may come in several w:instrText
// pieces, so `contents` is decided only at "separate", when it is complete and the result is about
// to start.
struct Field {
    std::string instruction;
    bool contents = false;
};

// Serves one document, for one walk. It keeps a reference to the styles and node handles into the
// notes' documents, so both the Styles and the LoadedDocx must outlive it.
class Walker {
public:
    Walker(const document_load::LoadedDocx& docx, const Styles& styles) : styles_(styles) {
        notes(docx.footnotes.get(), "w:footnotes", "w:footnote", footnotes_);
        notes(docx.endnotes.get(), "w:endnotes", "w:endnote", endnotes_);
    }

    // Appends to `out` in document order. Wrappers without a case of their own, such as table rows
    // and cells, are opened at the same depth; `depth` counts only text boxes and notes.
    void blocks(const pugi::xml_node& node, std::vector<DocxParagraph>& out, int depth) {
        if (depth > kNestingLimit) return;
        for (const auto& child : node.children()) {
            const std::string_view name = child.name();
            if (name == "w:p") {
                paragraph(child, out, depth);
            } else if (name == "w:sdt") {
                if (!is_contents_control(child)) blocks(child.child("w:sdtContent"), out, depth);
            } else if (name == "mc:AlternateContent") {
                blocks(one_alternative(child), out, depth);
            } else if (name == "w:sdtPr" || name == "w:pPr" || name == "w:tblPr" || name == "w:sectPr" || is_moved_away(name)) {
                continue;
            } else if (name == "w:tbl") {
                // A counter rather than a flag, because tables and boxes nest: leaving an inner
                // table must not put the rest of the outer one back in the flow.
                ++aside_;
                blocks(child, out, depth);
                --aside_;
            } else {
                blocks(child, out, depth);
            }
        }
    }

private:
    struct Paragraph {
        std::string text;
        std::string unmarked;  // the text without its note marks
        std::vector<DocxParagraph> after;  // its text boxes' paragraphs
        std::vector<std::pair<bool, std::string>> notes;  // (endnote, id), in order
        double size = 0;
        std::size_t characters = 0, bold_characters = 0;
        bool dropped = false;  // text left out as a table of contents
        // The run at hand.
        double run_size = 0;
        bool run_bold = false;
        std::string_view note_mark;  // within a note: its own mark
    };

    static void notes(const pugi::xml_document* document, const char* root, const char* item,
                      std::map<std::string, pugi::xml_node>& out) {
        if (!document) return;
        for (const auto& note : document->child(root).children(item)) {
            // Notes of another type, such as separators, are not text of the document. With a
            // repeated id, emplace keeps the first note.
            const std::string_view type = note.attribute("w:type").as_string("normal");
            if (type == "normal") out.emplace(note.attribute("w:id").as_string(), note);
        }
    }

    // mc:Choice holds what this reader would want to see; mc:Fallback the
    // same content for older readers. One of them, never both.
    static pugi::xml_node one_alternative(const pugi::xml_node& alternate) {
        if (const auto choice = alternate.child("mc:Choice")) return choice;
        return alternate.child("mc:Fallback");
    }

    // Asks all open fields, not just the innermost: the page reference inside a contents entry is
    // a field of its own, yet its result belongs to the contents.
    bool in_contents_field() const {
        return std::any_of(fields_.begin(), fields_.end(), [](const Field& field) { return field.contents; });
    }

    void add_text(Paragraph& paragraph, std::string_view text, bool note_mark = false) {
        if (in_contents_field()) {
            paragraph.dropped = true;
            return;
        }
        paragraph.text += text;
        if (!note_mark) paragraph.unmarked += text;
        // White space joins the text but is not counted, so a regular space between two bold runs
        // does not stop the paragraph from being all bold, nor does its size count.
        const auto count = text::scalar_count(trim_white_space(text));
        if (count == 0) return;
        paragraph.characters += count;
        if (paragraph.run_bold) paragraph.bold_characters += count;
        paragraph.size = std::max(paragraph.size, paragraph.run_size);
    }

    // Size and bold are each looked up on their own: the run's properties, then the paragraph
    // style's chain, then the document defaults. A run with w:b off stays regular in a bold style.
    // Must be called before the run's text is added, since add_text reads the result.
    void run_facts(const pugi::xml_node& run, const std::string& style, Paragraph& paragraph) const {
        const auto properties = run.child("w:rPr");
        auto size = size_of(properties);
        if (!size) size = along_chain<double>(styles_, style, [](const StyleFacts& facts) { return facts.size; });
        paragraph.run_size = size.value_or(styles_.default_size);
        auto bold = toggle(properties, "w:b");
        if (!bold) bold = along_chain<bool>(styles_, style, [](const StyleFacts& facts) { return facts.bold; });
        paragraph.run_bold = bold.value_or(styles_.default_bold);
    }

    void field_char(const pugi::xml_node& node) {
        const std::string_view type = node.attribute("w:fldCharType").as_string();
        if (type == "begin") {
            // Fields nest, so each "begin" opens a new entry that takes the instruction text until
            // its own "end". A "separate" or "end" with no field open is ignored.
            fields_.push_back({});
        } else if (type == "separate" && !fields_.empty()) {
            fields_.back().contents = is_contents_field(fields_.back().instruction);
        } else if (type == "end" && !fields_.empty()) {
            fields_.pop_back();
        }
    }

    void note_reference(const pugi::xml_node& node, bool endnote, Paragraph& paragraph) {
        const std::string id = node.attribute("w:id").as_string();
        auto& numbers = endnote ? endnote_numbers_ : footnote_numbers_;
        // Numbers follow the order of first reference, not the ids in the file: the first id met
        // gets 1, and a second reference to it gets 1 again without listing the note twice. The
        // number is taken even when a custom mark replaces it in the text.
        auto [at, fresh] = numbers.emplace(id, numbers.size() + 1);
        if (!node.attribute("w:customMarkFollows").as_bool(false)) add_text(paragraph, mark(endnote, at->second), true);
        if (fresh) paragraph.notes.emplace_back(endnote, id);
    }

    // The "e" keeps the two series apart: footnote 1 is "[^1]", endnote 1 is "[^e1]".
    static std::string mark(bool endnote, std::size_t number) {
        return std::string("[^") + (endnote ? "e" : "") + std::to_string(number) + "]";
    }

    // Elements without a case of their own, such as hyperlinks and tracked insertions, are opened
    // in place. Deleted text is skipped, so the result reads as if the tracked changes were
    // accepted.
    void inline_content(const pugi::xml_node& node, const std::string& style, Paragraph& paragraph, int depth) {
        for (const auto& child : node.children()) {
            const std::string_view name = child.name();
            if (name == "w:pPr" || name == "w:rPr" || name == "w:delText" || name == "w:sdtPr" || is_moved_away(name)) continue;
            if (name == "w:r") {
                run_facts(child, style, paragraph);
                inline_content(child, style, paragraph, depth);
            } else if (name == "w:t") {
                add_text(paragraph, child.text().get());
            } else if (name == "w:tab") {
                add_text(paragraph, "\t");
            } else if (name == "w:br" || name == "w:cr") {
                add_text(paragraph, "\n");
            } else if (name == "w:fldChar") {
                field_char(child);
            } else if (name == "w:instrText") {
                // The instruction goes to the innermost open field and never into the paragraph's
                // text.
                if (!fields_.empty()) fields_.back().instruction += child.text().get();
            } else if (name == "w:fldSimple") {
                if (is_contents_field(child.attribute("w:instr").as_string())) {
                    paragraph.dropped = true;
                } else {
                    inline_content(child, style, paragraph, depth);
                }
            } else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
                // References inside a note are passed over, so a note that refers to itself or to
                // another cannot start a cycle.
                if (paragraph.note_mark.empty()) note_reference(child, name == "w:endnoteReference", paragraph);
            } else if (name == "w:footnoteRef" || name == "w:endnoteRef") {
                add_text(paragraph, paragraph.note_mark);
            } else if (name == "mc:AlternateContent") {
                inline_content(one_alternative(child), style, paragraph, depth);
            } else if (name == "w:txbxContent" || name == "w:p") {
                // A text box's paragraphs (or a paragraph nested where one
                // should not be) are content of their own.
                ++aside_;
                if (name == "w:p") {
                    // Collected in `after` because the anchoring paragraph is not finished yet;
                    // paragraph_into appends them once that paragraph is out.
                    paragraph_into(child, paragraph.after, depth + 1, {});
                } else {
                    blocks(child, paragraph.after, depth + 1);
                }
                --aside_;
            } else if (name == "w:sdt") {
                if (is_contents_control(child)) {
                    paragraph.dropped = true;
                } else {
                    inline_content(child.child("w:sdtContent"), style, paragraph, depth);
                }
            } else {
                inline_content(child, style, paragraph, depth);
            }
        }
    }

    void paragraph(const pugi::xml_node& node, std::vector<DocxParagraph>& out, int depth) {
        paragraph_into(node, out, depth, {});
    }

    void paragraph_into(const pugi::xml_node& node, std::vector<DocxParagraph>& out, int depth, std::string_view note_mark) {
        if (depth > kNestingLimit) return;
        const auto properties = node.child("w:pPr");
        const std::string style = properties.child("w:pStyle").attribute("w:val").as_string();
        Paragraph paragraph;
        paragraph.note_mark = note_mark;
        // Asked before inline_content, which may open or end fields: a paragraph that starts
        // inside a contents field is left out even if the field ends within it.
        const bool contents = is_contents_paragraph(styles_, style) || in_contents_field();
        inline_content(node, style, paragraph, depth);
        // A paragraph of a contents style, or one whose text was all in a
        // contents field, is left out; what it anchors is not.
        const bool left_out = contents || (paragraph.dropped && trim_white_space(paragraph.text).empty());
        // A paragraph with text before the contents field keeps that text. An empty paragraph from
        // which nothing was dropped is kept too.
        if (!left_out) {
            DocxParagraph kept;
            // The paragraph's own outline level wins over its style, and 0 counts as an answer; -1
            // means that it says nothing.
            kept.level = level_of_outline(properties).value_or(-1);
            if (kept.level < 0) kept.level = level_of_style(styles_, style);
            for (auto* text : {&paragraph.text, &paragraph.unmarked}) {
                while (!text->empty() && text->back() == '\n') text->pop_back();
            }
            kept.text = text::lossy(paragraph.text);
            kept.heading = text::lossy(paragraph.unmarked);
            kept.size = paragraph.size;
            // Without the first test a paragraph with no counted characters would pass as bold, 0
            // being equal to 0.
            kept.bold = paragraph.characters > 0 && paragraph.bold_characters == paragraph.characters;
            kept.in_flow = aside_ == 0 && note_mark.empty();
            out.push_back(std::move(kept));
        }
        // Boxes come first, then notes in the order of their references. Both are added even when
        // the paragraph itself was left out.
        for (auto& after : paragraph.after) out.push_back(std::move(after));
        for (const auto& [endnote, id] : paragraph.notes) {
            const auto& notes = endnote ? endnotes_ : footnotes_;
            const auto found = notes.find(id);
            // A reference to a note that is not there leaves its mark in the text and adds no
            // paragraphs.
            if (found == notes.end()) continue;
            const auto& numbers = endnote ? endnote_numbers_ : footnote_numbers_;
            // The id is sure to have a number, since note_reference enters it before listing the
            // note. The string must live through the call below, where the paragraphs hold only a
            // view of it.
            const std::string own_mark = mark(endnote, numbers.at(id));
            note_paragraphs(found->second, out, depth + 1, own_mark);
        }
    }

    // A note's paragraphs, as body text: its heading styles do not head
    // sections of the document.
    void note_paragraphs(const pugi::xml_node& note, std::vector<DocxParagraph>& out, int depth, const std::string& own_mark) {
        // Gathered apart so that the level is reset for everything the note brings, including
        // paragraphs of text boxes inside it, and not for what `out` already holds.
        std::vector<DocxParagraph> taken;
        for (const auto& child : note.children("w:p")) paragraph_into(child, taken, depth, own_mark);
        for (auto& paragraph : taken) {
            paragraph.level = 0;
            out.push_back(std::move(paragraph));
        }
    }

    const Styles& styles_;
    int aside_ = 0;  // within a table or a text box
    // Outlives the single paragraph, since a table of contents opens its field in one paragraph
    // and ends it in a later one.
    std::vector<Field> fields_;
    std::map<std::string, pugi::xml_node> footnotes_, endnotes_;
    std::map<std::string, std::size_t> footnote_numbers_, endnote_numbers_;
};

}  // namespace

// `docx` owns the XML that the walker's nodes point into, so it has to stay in scope until the
// walk is done; the returned paragraphs own their strings.
std::vector<DocxParagraph> docx_paragraphs(std::string_view bytes) {
    const auto docx = document_load::load_docx(bytes, true);
    const Styles styles = read_styles(docx.styles.get());
    Walker walker(docx, styles);
    std::vector<DocxParagraph> out;
    walker.blocks(docx.body->child("w:document").child("w:body"), out, 0);
    return out;
}

// Includes the paragraphs of tables, boxes and notes. Each one ends in "\n", the last too, and an
// empty paragraph gives an empty line.
std::string docx_plain_text(std::string_view bytes) {
    std::string text;
    for (const auto& paragraph : docx_paragraphs(bytes)) {
        text += paragraph.text;
        text += '\n';
    }
    return text;
}

}  // namespace qorva
