#include "tools/PrintRender.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPaperPDFWriter.h"
#include "core/KXException.h"

namespace quenby::printrender {

namespace {

constexpr const char* kUsage =
    "usage: quenby-print-render [--printer NAME] [--option KEY=VALUE]... INPUT OUTPUT.pdf\n"
    "  Feeds the bytes of INPUT to an emulated printer and saves its paper as PDF.\n"
    "  --printer NAME     the printer: %s (default: the first)\n"
    "  --option KEY=VALUE a printer option over the printer's defaults, a whole number\n"
    "                     (\"8thBit=1\" passes bit 7 of every byte, \"PageLength=12\",\n"
    "                     \"Switches1=224\")\n";

void PrintUsage(FILE* to)
{
    std::string names;
    for (const PrinterKind& kind : PrinterKinds())
        names += (names.empty() ? "" : ", ") + std::string(kind.name);
    std::fprintf(to, kUsage, names.c_str());
}

// "KEY=VALUE" with a whole-number value.
bool ParseOption(const std::string& text, QNBDeviceOptions& options)
{
    const size_t equals = text.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == text.size())
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + equals + 1, &end, 10);
    if (*end != '\0')
        return false;
    options[text.substr(0, equals)] = int64_t(value);
    return true;
}

} // namespace

const std::vector<PrinterKind>& PrinterKinds()
{
    static const std::vector<PrinterKind> kinds = {
        {"epson", kPrinterTypeEpsonFX80, "Epson FX-80", EpsonFX80DefaultOptions},
        {"imagewriter", kPrinterTypeImageWriterII, "Apple ImageWriter II", ImageWriterIIDefaultOptions},
    };
    return kinds;
}

const PrinterKind* FindPrinterKind(const std::string& name)
{
    for (const PrinterKind& kind : PrinterKinds())
        if (name == kind.name)
            return &kind;
    return nullptr;
}

bool RenderPrintStream(int printerType, const std::string& modelName, const QNBDeviceOptions& options,
                       const std::vector<uint8_t>& bytes, const std::string& pdfPath, int& pages,
                       std::string& error)
{
    try {
        QNBMatrixPrinter printer({}, printerType, modelName, options, 1);
        for (uint8_t byte : bytes)
            printer.PrintChar(byte);
        const auto snapshot = printer.View()->Snapshot();
        pages = snapshot->PrintedPages();
        return QNBPaperPDFWriter::Write(*snapshot, pdfPath, error);
    } catch (const KXException&) {
        error = "no emulation of printer type " + std::to_string(printerType);
        return false;
    }
}

int Main(int argc, char** argv)
{
    const PrinterKind* kind = &PrinterKinds().front();
    QNBDeviceOptions changes;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (argument == "--printer" && i + 1 < argc) {
            kind = FindPrinterKind(argv[++i]);
            if (!kind) {
                std::fprintf(stderr, "quenby-print-render: unknown printer \"%s\"\n", argv[i]);
                PrintUsage(stderr);
                return 2;
            }
        } else if (argument == "--option" && i + 1 < argc) {
            if (!ParseOption(argv[++i], changes)) {
                std::fprintf(stderr, "quenby-print-render: bad option \"%s\"\n", argv[i]);
                PrintUsage(stderr);
                return 2;
            }
        } else if (argument.rfind("--", 0) == 0) {
            PrintUsage(stderr);
            return 2;
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) {
        PrintUsage(stderr);
        return 2;
    }
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quenby-print-render: cannot read %s: %s\n", files[0].c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        std::fprintf(stderr, "quenby-print-render: cannot read %s\n", files[0].c_str());
        return 1;
    }
    QNBDeviceOptions options = kind->defaultOptions();
    for (const auto& [key, value] : changes)
        options[key] = value;
    int pages = 0;
    std::string error;
    if (!RenderPrintStream(kind->printerType, kind->modelName, options, bytes, files[1], pages, error)) {
        std::fprintf(stderr, "quenby-print-render: %s: %s\n", files[1].c_str(), error.c_str());
        return 1;
    }
    std::printf("%d %s\n", pages, pages == 1 ? "page" : "pages");
    return 0;
}

} // namespace quenby::printrender
