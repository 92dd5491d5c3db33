// pdf_reading_bench FILE.pdf...: the CPU one reading of each PDF into its
// sections costs, beside `pdftotext` on the same file, and the memory the
// process holds once 20 readings are done and their sections kept in the
// server's document cache (64 MiB at most), as a server does between a
// folder's readings. A plain program, not run by `make bench`: the PDFs
// are real manuals the repository does not hold (Debian's r-doc-pdf puts
// R's under /usr/share/doc/r-doc-pdf/manual).
//
// The goal: the reading of each PDF, and of all together, at most 1.5
// times pdftotext's CPU, and under 150 MiB resident after the 20 readings.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/document_sections.hpp"
#include "formats/document_text.hpp"
#include "os/child_process.hpp"
#include "project_folder/document_cache.hpp"

namespace {

double thread_seconds() {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

double children_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmRSS or VmHWM of this process, in MiB.
double status_mib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kReadings = 20;
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) {
        std::fprintf(stderr, "usage: pdf_reading_bench FILE.pdf...\n");
        return 2;
    }
    std::printf("%-28s %10s %10s %7s %8s\n", "file", "reading s", "pdftotext", "ratio", "sections");
    double ours_total = 0, theirs_total = 0;
    qorva::ProjectDocumentCache cache;
    int readings = 0;
    for (int round = 0; readings < kReadings || round == 0; ++round) {
        for (const auto& file : files) {
            if (round > 0 && readings >= kReadings) break;
            const std::string bytes = read_file(file.c_str());
            const double before = thread_seconds();
            std::vector<qorva::ProjectDocumentSection> sections;
            try {
                sections = qorva::project_document_sections(file, bytes);
            } catch (const qorva::DocumentTextError& failure) {
                std::printf("%-28s %s\n", base_name(file).c_str(), failure.what());
            }
            const double ours = thread_seconds() - before;
            ++readings;
            auto kept = std::make_shared<qorva::CachedProjectDocument>();
            kept->sections = std::move(sections);
            const std::size_t count = kept->sections.size();
            cache.store(file + "#" + std::to_string(round), std::move(kept));
            if (round > 0) continue;
            const double children = children_seconds();
            qorva::process::Options run;
            run.argv = {"pdftotext", file, "/dev/null"};
            run.out.collect_cap = 0;
            run.err.collect_cap = 0;
            qorva::process::run(run);
            const double theirs = children_seconds() - children;
            ours_total += ours;
            theirs_total += theirs;
            // Each PDF is held to the goal, a manual of a thousand pages as much as the whole.
            const double each = theirs > 0 ? ours / theirs : 0.0;
            std::printf("%-28s %10.3f %10.3f %7.2f %8zu  %s\n", base_name(file).c_str(), ours, theirs, each, count,
                        each <= 1.5 ? "met" : "MISSED");
        }
    }
    const double ratio = theirs_total > 0 ? ours_total / theirs_total : 0.0;
    const auto verdict = [](bool met) { return met ? "target met" : "below target"; };
    std::printf("%-28s %10.3f %10.3f %7.2f  %s (reading <= 1.5 x pdftotext's CPU)\n", "all", ours_total, theirs_total, ratio,
                verdict(ratio <= 1.5));
    const double resident = status_mib("VmRSS");
    std::printf("after %d readings: %.1f MiB resident, %.1f MiB at the peak  %s (resident <= 150 MiB)\n", readings, resident,
                status_mib("VmHWM"), verdict(resident <= 150));
    return 0;
}
