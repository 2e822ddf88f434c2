// GUI-thread cost of the register window with 127 registered lights: its
// showing (the table filled, 127 delete buttons, painted), and one finished
// edit (address assignment, the duplicate check, the row's upkeep).
#include "benchmain.h"
#include "customdelegate.h"
#include "listserialnum.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>

namespace {

constexpr int kLights = 127;

SerialNumberMap registerOf(int count)
{
    SerialNumberMap map;
    for (int a = 1; a <= count; ++a)
        map.insert(quint8(a), 0x4F524B0000000000ULL + quint64(a) * 7919);
    return map;
}

QTableWidget *tableOf(ListSerialNum &window)
{
    return window.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

// From show() until the window has been painted with its table filled.
void BM_ShowRegisterWindow(benchmark::State &state)
{
    ListSerialNum window;
    window.setSerialNumbers(registerOf(kLights));
    QTableWidget *table = tableOf(window);
    bool filled = true;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        window.show();
        window.repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        filled = filled && table->rowCount() == kLights + 1
            && qobject_cast<QPushButton *>(table->cellWidget(kLights - 1, 2));
        window.hide();
        // The last showing's buttons go with deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    if (!filled)
        state.SkipWithError("window shown without its rows");
}

// One finished edit in the shown window: arg 0 a serial typed into the
// entry row (it takes the one free address, 128), arg 1 an address changed
// into one another row holds (both marked duplicate).
void BM_FinishEdit(benchmark::State &state)
{
    const bool entryRow = state.range(0) == 0;
    ListSerialNum window;
    window.setSerialNumbers(registerOf(kLights));
    window.show();
    QCoreApplication::processEvents();
    QTableWidget *table = tableOf(window);
    auto *delegate = qobject_cast<CustomDelegate *>(table->itemDelegate());
    const int row = entryRow ? kLights : 63;
    const int column = entryRow ? 1 : 0;
    const QModelIndex index = table->model()->index(row, column);
    bool done = true;
    QElapsedTimer timer;
    for (auto _ : state) {
        // The cell as the editor leaves it.
        if (entryRow) {
            table->removeCellWidget(row, 2);
            table->item(row, 0)->setText(QString());
            if (!table->item(row, 1))
                table->setItem(row, 1, new QTableWidgetItem());
            table->item(row, 1)->setText(QStringLiteral("0123 4567 89AB CDEF"));
        } else {
            table->item(row, 0)->setText(QStringLiteral("5"));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        timer.start();
        emit delegate->editingFinished(index);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (entryRow)
            done = done && table->item(row, 0)->text() == QStringLiteral("128") && table->cellWidget(row, 2);
        else
            done = done && table->item(row, 0)->background().style() == Qt::SolidPattern;
    }
    if (!done)
        state.SkipWithError("edit not finished as expected");
}

} // namespace

BENCHMARK(BM_ShowRegisterWindow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishEdit)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
