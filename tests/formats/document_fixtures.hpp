// Small real documents written by the tests themselves: a one-page PDF
// built object by object with a correct cross-reference table, and a DOCX
// archive holding only its word/document.xml.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/zip_fixture.hpp"

namespace qorva::testing {

// One page showing each line (ASCII) with the standard Helvetica font.
inline std::string make_pdf(const std::vector<std::string>& lines) {
    std::string content = "BT /F1 18 Tf 72 720 Td 22 TL\n";
    for (const auto& line : lines) content += "(" + line + ") Tj T*\n";
    content += "ET\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A DOCX whose body holds one paragraph per text.
inline void write_docx(const std::filesystem::path& path, const std::vector<std::string>& paragraphs) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const auto& paragraph : paragraphs) xml += "<w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}});
}

}  // namespace qorva::testing
