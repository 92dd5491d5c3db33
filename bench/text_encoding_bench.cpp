// Reading text files in other encodings, against what the detectors and the
// converter alone cost on the same bytes: uchardet over the whole file and
// iconv from the file's true encoding. Files of real translations
// (tests/fixtures/encodings) repeated to 5 MB: four of one encoding each,
// and two whose paragraphs change encoding. Each row gives the reading's
// wall time over uchardet + iconv's (goal: one encoding <= 1.5, paragraphs
// of several <= 3.0) and the bytes the detectors read per byte of the file
// (goal <= 1: each byte read once at most).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <benchmark/benchmark.h>

#include "formats/text_encoding.hpp"

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(QORVA_BENCH_SOURCE_DIR) / "tests/fixtures/encodings";

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture repeated, a blank line between copies, to `size` bytes.
std::string repeated(const std::string& name, std::size_t size) {
    const auto one = file_bytes(kFixtures / name) + "\n";
    std::string bytes;
    bytes.reserve(size + one.size());
    while (bytes.size() < size) bytes += one;
    return bytes;
}

// What uchardet and iconv alone cost on the bytes: the detector over all of
// them, then the conversion from `encoding` (the paragraphs' own, for a file
// of several: one converter's pass over every byte).
void detect_and_convert(const std::string& bytes, const char* encoding) {
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, bytes.data(), bytes.size());
    uchardet_data_end(detector);
    benchmark::DoNotOptimize(uchardet_get_charset(detector));
    uchardet_delete(detector);
    const iconv_t converter = ::iconv_open("UTF-8", encoding);
    std::string out(bytes.size() * 3, '\0');
    char* in = const_cast<char*>(bytes.data());
    char* to = out.data();
    std::size_t in_left = bytes.size(), out_left = out.size();
    // A file of several encodings has bytes the one converter refuses: skip
    // each such byte, so every byte is converted once.
    while (in_left > 0 && ::iconv(converter, &in, &in_left, &to, &out_left) == static_cast<std::size_t>(-1)) {
        ++in;
        --in_left;
    }
    ::iconv_close(converter);
    benchmark::DoNotOptimize(out.data());
}

double seconds_of(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr std::size_t kFileBytes = 5u << 20;

void read_against_detectors(benchmark::State& state, const char* fixture, const char* encoding) {
    const auto bytes = repeated(fixture, kFileBytes);
    double reading = 0, alone = 0;
    std::size_t detected = 0;
    for (auto _ : state) {
        const double once = seconds_of([&] {
            const auto decoded = qorva::decode_document_text_noting(bytes);
            detected = decoded.detected;
            benchmark::DoNotOptimize(decoded.text.data());
        });
        reading += once;
        alone += seconds_of([&] { detect_and_convert(bytes, encoding); });
        state.SetIterationTime(once);
    }
    state.counters["x_uchardet_iconv"] = reading / alone;
    state.counters["detected_per_byte"] = static_cast<double>(detected) / static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// One encoding each (goal: x_uchardet_iconv <= 1.5).
BENCHMARK_CAPTURE(read_against_detectors, windows_1251_manual, "man-killall-windows-1251.txt", "WINDOWS-1251")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(read_against_detectors, shift_jis, "shift_jis-circled.txt", "CP932")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(read_against_detectors, big5_hkscs, "big5-hkscs.txt", "BIG5-HKSCS")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(read_against_detectors, windows_1255, "windows-1255.txt", "WINDOWS-1255")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// Paragraphs of several encodings (goal: x_uchardet_iconv <= 3.0).
BENCHMARK_CAPTURE(read_against_detectors, readme_of_four, "readme-koi8-r-shift_jis-windows-1250.md", "KOI8-R")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(read_against_detectors, russian_of_two, "russian-koi8-r-windows-1251.txt", "KOI8-R")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(read_against_detectors, french_beside_czech, "french-windows-1252-czech-windows-1250.txt", "WINDOWS-1252")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
