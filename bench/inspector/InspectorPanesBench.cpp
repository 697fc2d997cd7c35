// The inspector's disassembly pane on a II Plus stopped in a break: one live-scroll tick
// (the view moves one row, the visible rows are asked for again and drawn), and a jump to
// the last of its 65536 rows and back to the first. A tick should stay below 5 ms.
#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/QNBInspectorDisasmDataSource.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"

namespace {

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

class BenchDocument final : public IInspectorDocument {
public:
    explicit BenchDocument(AIIComputer* machine) : mMachine(machine) {}
    AIIComputer* computer() override { return mMachine; }
    std::string displayName() override { return "Bench"; }
    QWidget* mainWindow() override { return nullptr; }
    void onBreak() override {}
    void onResume() override {}

private:
    AIIComputer* mMachine;
};

// A II Plus with the committed fallback ROM, stopped in the inspector's window.
struct StoppedMachine {
    StoppedMachine()
    {
        Application();
        // This file lies at <source>/bench/inspector/; the fallback ROM is in core/rom/.
        const std::filesystem::path rom =
            std::filesystem::path(QUENBY_SOURCE_DIR) / "core" / "rom" / "Default.rom";
        AIIPrefs prefs(1);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.string().c_str());
        computer.reset(AIIComputer::Create(prefs, 0, {}));
        computer->SwitchOn();
        document = std::make_unique<BenchDocument>(computer.get());
        controller = QNBInspectorController::makeInspectorControllerForDocument(document.get());
        controller->window()->resize(900, 700);
        controller->showInspector();
        controller->onBreak();
        while (!controller->isInBreak())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        view = controller->outlets().disasmView;
    }
    ~StoppedMachine()
    {
        controller->close();
        controller.reset();
        computer->SwitchOff();
    }

    std::unique_ptr<AIIComputer> computer;
    std::unique_ptr<BenchDocument> document;
    std::unique_ptr<QNBInspectorController> controller;
    QTableView* view = nullptr;
};

void BM_DisasmScrollTick(benchmark::State& state)
{
    StoppedMachine machine;
    QScrollBar* scroller = machine.view->verticalScrollBar();
    int row = 0x0800;
    const int before = machine.controller->disasmDataSource()->disassembler().blocksDisassembled();
    for (auto _ : state) {
        scroller->setValue(row);
        // What the window does on a live-scroll notification: draw the visible rows (grab draws
        // them at once, shown or not).
        machine.view->viewport()->grab();
        row = row >= 0xF000 ? 0x0800 : row + 1;
    }
    // One disassembly a tick, whatever the number of cells drawn.
    state.counters["disassemblies_per_tick"] =
        double(machine.controller->disasmDataSource()->disassembler().blocksDisassembled() - before) /
        double(state.iterations());
    state.counters["rows_shown"] = double(machine.view->rowAt(machine.view->viewport()->height()) -
                                          machine.view->rowAt(0));
}
BENCHMARK(BM_DisasmScrollTick)->Unit(benchmark::kMillisecond);

void BM_DisasmJumpToLastRow(benchmark::State& state)
{
    StoppedMachine machine;
    for (auto _ : state) {
        machine.controller->positionDisasmTo(0xFFFF);
        machine.view->viewport()->grab();
        machine.controller->positionDisasmTo(0);
        machine.view->viewport()->grab();
    }
}
BENCHMARK(BM_DisasmJumpToLastRow)->Unit(benchmark::kMillisecond);

} // namespace
