// Reading text files in other encodings: a file wholly in one encoding is
// detected once, a README whose paragraphs come from files in two other
// encodings paragraph by paragraph. Both should grow linearly with the
// file (1 and 4 MB).
#include <string>

#include <iconv.h>

#include <benchmark/benchmark.h>

#include "formats/text_encoding.hpp"

namespace {

const std::string kRussian =
    "Это приложение помогает собрать документы компании в одном месте и управлять ими. Сначала откройте окно "
    "настроек и введите имя пользователя и название отдела.\n";
const std::string kFrench =
    "Cette application permet de réunir les documents de l'entreprise en un seul endroit et de les gérer "
    "facilement. Ouvrez d'abord la fenêtre des réglages.\n";
const std::string kEnglish = "## Install\n\nDownload the archive — unpack it and put the binary on your path.\n\n";

std::string encoded(const std::string& text, const char* encoding) {
    const iconv_t converter = ::iconv_open(encoding, "UTF-8");
    std::string out(text.size() * 2, '\0');
    char* in = const_cast<char*>(text.data());
    char* to = out.data();
    std::size_t in_left = text.size(), out_left = out.size();
    ::iconv(converter, &in, &in_left, &to, &out_left);
    ::iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

void BM_DecodeOneEncoding(benchmark::State& state) {
    std::string bytes;
    const auto paragraph = encoded(kRussian, "WINDOWS-1251") + "\n";
    while (bytes.size() < static_cast<std::size_t>(state.range(0)) << 20) bytes += paragraph;
    for (auto _ : state) benchmark::DoNotOptimize(qorva::decode_document_text_noting(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeOneEncoding)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DecodeMixedRuns(benchmark::State& state) {
    std::string bytes;
    const auto paragraphs = kEnglish + encoded(kRussian, "KOI8-R") + "\n" + encoded(kFrench, "ISO-8859-1") + "\n";
    while (bytes.size() < static_cast<std::size_t>(state.range(0)) << 20) bytes += paragraphs;
    for (auto _ : state) benchmark::DoNotOptimize(qorva::decode_document_text_noting(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeMixedRuns)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
