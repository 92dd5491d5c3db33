// Build-time generator: packs a folder of interface files into a C++ table.
// Usage: qorva_ui_table_gen <folder> <output.cpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "http/ui/ui_pack.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        // Exit code 2 means wrong usage, 1 a failed run.
        std::fprintf(stderr, "usage: %s <folder> <output.cpp>\n", argv[0]);
        return 2;
    }
    try {
        const auto source = qorva::render_ui_table_source(qorva::pack_ui_folder(argv[1]));
        const std::filesystem::path output(argv[2]);
        // Written beside the target and renamed over it, so a failed write leaves no half-written
        // table under the output name.
        const auto temp = output.string() + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << source;
            // Buffered bytes may fail only here; the stream's destructor could not report it.
            if (!out.flush()) throw std::runtime_error("cannot write " + temp);
        }
        std::filesystem::rename(temp, output);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "interface table: %s\n", error.what());
        return 1;
    }
    return 0;
}
