// Drawing a screenful of a long printout, and saving a 100-form printout as PDF, with 10^4
// and 10^5 printed items (text runs of a full line and 8-pin graphics runs, half each).
#include "app/printers/QNBMatrixPrinterView.h"
#include "app/printers/QNBPaperPDFWriter.h"
#include "app/printers/QNBPaperPainter.h"
#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <filesystem>

namespace {

constexpr int kForms = 100;
constexpr int kLinesPerForm = 66;

// Paper shaped like the Epson FX-80's: 240 by 216 dots per inch, 1/6-inch lines.
class BenchPaper : public QNBMatrixPrinterView {
public:
    explicit BenchPaper(int items) : QNBMatrixPrinterView(nullptr)
    {
        std::lock_guard lock(Lock());
        QNBAttributedText line;
        line.Append(std::u32string(80, U'X'), QNBTextStyle());
        auto dots = QNBMutableBitmap::mutableBitmapWithSize(240, 8);
        for (int x = 0; x < 240; x += 2)
            for (int y = 0; y < 8; ++y)
                dots->setPixel(true, x, y);
        const int lines = kForms * kLinesPerForm;
        for (int item = 0; item < items; ++item) {
            const double y = double(item) * lines / items * 36;
            if (item % 2 == 0)
                addToPrintedItems(QNBPrintedCharSequence::printedCharSequence(line, {36, y + 36}, 24 / 21.6, 1));
            else
                addToPrintedItems(QNBPrintedGraphSequence::printedGraphSequence(*dots, {36.0 + (item % 8) * 240, y, 240, 24}));
        }
        mLowest = (lines - 1) * 36.0;
    }

protected:
    DotDensity Density() const override { return {240, 216}; }
    double LineMargin() const override { return 36; }
    void interpretByteLocked(uint8_t) override {}
    double lowestPrintLineLocked() override { return mLowest; }

private:
    double mLowest = 0;
};

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

// What the output window shows of the last form: a window's height of paper.
void DrawScreenful(benchmark::State& state)
{
    Application();
    BenchPaper paper(int(state.range(0)));
    QImage screen(680, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto snapshot = paper.Snapshot();
        QPainter painter(&screen);
        const QRectF shown(0, snapshot->frameSize.height - 800, 598, 800);
        painter.translate(0, -shown.y());
        QNBPaperPainter::Draw(painter, *snapshot, shown, QNBPaperPainter::Target::Screen);
    }
    state.SetLabel(std::to_string(state.range(0)) + " items");
}
BENCHMARK(DrawScreenful)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void Export100Forms(benchmark::State& state)
{
    Application();
    BenchPaper paper(int(state.range(0)));
    const std::string path = (std::filesystem::temp_directory_path() / "quenby-printout-bench.pdf").string();
    for (auto _ : state) {
        std::string error;
        if (!QNBPaperPDFWriter::Write(*paper.Snapshot(), path, error))
            state.SkipWithError(error.c_str());
    }
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}
BENCHMARK(Export100Forms)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
