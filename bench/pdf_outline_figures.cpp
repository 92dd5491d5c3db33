// pdf_outline_figures FILE.pdf...: for each PDF, its outline entries of
// levels 1 to 3, how many were found as headings where they point, how many
// start a section, the share of each, and the sections' count and largest
// body; with -v, each section's title and size; with -b, its body too.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "formats/pdf_headings.hpp"

int main(int argc, char** argv) {
    bool verbose = false;
    bool bodies = false;
    std::printf("%-32s %8s %8s %8s %7s %7s %9s %10s\n", "file", "entries", "headings", "sections", "found%", "placed%",
                "items", "largest");
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-v" || arg == "-b") {
            verbose = true;
            bodies = bodies || arg == "-b";
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string bytes = buffer.str();
        try {
            qorva::pdf::OutlineFigures figures;
            qorva::pdf::heading_lines(bytes, "", &figures);
            const auto sections = qorva::project_document_sections(argv[i], bytes);
            std::size_t largest = 0;
            for (const auto& section : sections) largest = std::max(largest, section.body.size());
            const auto share = [&](std::size_t n) { return figures.entries ? 100.0 * n / figures.entries : 0.0; };
            const auto slash = arg.rfind('/');
            std::printf("%-32s %8zu %8zu %8zu %7.1f %7.1f %9zu %10zu\n",
                        std::string(slash == std::string_view::npos ? arg : arg.substr(slash + 1)).c_str(), figures.entries,
                        figures.headings, figures.sections, share(figures.headings), share(figures.sections), sections.size(),
                        largest);
            if (verbose) {
                for (const auto& section : sections) {
                    std::printf("    %8zu  %s\n", section.body.size(), section.title.c_str());
                    if (bodies) std::printf("%s\n", section.body.c_str());
                }
            }
        } catch (const qorva::DocumentTextError& failure) {
            std::printf("%-32s %s\n", argv[i], failure.what());
        }
    }
    return 0;
}
