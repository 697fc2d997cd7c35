// The dot-matrix emulations' time per byte, on 1 MB of text and on Ghostscript's stream of
// our text test page (eps9high for the Epson FX-80, iwhi for the ImageWriter II). The
// printer card hands over a byte every 521 microseconds at 19200 baud (ten bits a byte).
#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBMatrixPrinter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Emulation {
    int type;
    const char* model;
    QNBDeviceOptions (*options)();
    const char* ghostscriptDevice;
};
constexpr Emulation kEmulations[] = {
    {kPrinterTypeEpsonFX80, "Epson FX-80", EpsonFX80DefaultOptions, "eps9high"},
    {kPrinterTypeImageWriterII, "Apple ImageWriter II", ImageWriterIIDefaultOptions, "iwhi"},
};

// 80 printable characters and CR LF a line, 1 MB in all.
std::vector<uint8_t> Text()
{
    std::vector<uint8_t> text;
    for (int line = 0; text.size() < 1000000; ++line) {
        for (int column = 0; column < 80; ++column)
            text.push_back(uint8_t(' ' + (line + column) % 95));
        text.push_back(13);
        text.push_back(10);
    }
    return text;
}

// The device's stream of the text test page; empty without Ghostscript.
std::vector<uint8_t> GhostscriptStream(const char* device)
{
    const std::filesystem::path stream =
        std::filesystem::temp_directory_path() / ("quenby-printer-bench." + std::string(device));
    const std::string command = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + device + " -sOutputFile='" +
                                stream.string() + "' '" QUENBY_SOURCE_DIR "/tests/printers/pages/text.ps' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(stream, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(stream);
    return bytes;
}

void Print(benchmark::State& state, const Emulation& emulation, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        state.SkipWithError("no stream: Ghostscript (gs) is not installed");
        return;
    }
    // Bit 7 of graphics bytes must pass.
    QNBDeviceOptions options = emulation.options();
    options["8thBit"] = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto printer = std::make_unique<QNBMatrixPrinter>(std::weak_ptr<IPrinterDocument>(), emulation.type,
                                                          emulation.model, options, 1);
        state.ResumeTiming();
        for (uint8_t byte : bytes)
            printer->PrintChar(byte);
        state.PauseTiming();
        printer.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["per_byte"] = benchmark::Counter(
        double(bytes.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Text1MB(benchmark::State& state)
{
    static const std::vector<uint8_t> text = Text();
    Print(state, kEmulations[state.range(0)], text);
    state.SetLabel(kEmulations[state.range(0)].model);
}
BENCHMARK(Text1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void GhostscriptTextPage(benchmark::State& state)
{
    const Emulation& emulation = kEmulations[state.range(0)];
    static std::vector<uint8_t> streams[2] = {GhostscriptStream(kEmulations[0].ghostscriptDevice),
                                              GhostscriptStream(kEmulations[1].ghostscriptDevice)};
    Print(state, emulation, streams[state.range(0)]);
    state.SetLabel(std::string(emulation.model) + ", " + emulation.ghostscriptDevice);
}
BENCHMARK(GhostscriptTextPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
