// GUI-thread cost of the group editor with 128 lights in 128 groups: the
// feeding and showing from the menu, a group selection, a light click, and
// the full-data answer that rebuilds the group list during the table's fill.
#include "benchmain.h"
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTableWidget>
#include <benchmark/benchmark.h>

#include <functional>

namespace {

RecordingAlarmSound quiet;

QByteArray fullData(int address)
{
    // Online layout: light a in group a, line 1.
    return answerFrame(CMD_GET_ADDR_DATA_ALL, {address, 30, 1, 2, 3, 4, 5, 6, 7, 8, 22, 0, 0, address, 1});
}

struct Session {
    Session()
    {
        AlarmSound::install(&quiet);
        window = new MainWindow();
        window->show();
        MainWindowProbe probe(window);
        QList<int> all;
        for (int a = 1; a <= 128; ++a)
            all << a;
        probe.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, all));
        for (int a = 1; a <= 128; ++a)
            probe.answer(fullData(a));
        probe.allStoredSettingsIn();
        probe.clearQueue();
        QCoreApplication::processEvents();
    }
    ~Session() { delete window; }
    MainWindow *window = nullptr;
};

// Acts once on each showing of a dialog, inside its own event loop.
class OnShow : public QObject
{
public:
    OnShow(QWidget *dialog, std::function<void()> act) : act(std::move(act)) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] { act(); });
        return false;
    }

private:
    std::function<void()> act;
};

void click(QTableWidget *table, int row)
{
    const QRect rect = table->visualItemRect(table->item(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// From the menu's click until the dialog has been painted with both tables filled.
void BM_FeedAndShowEditor(benchmark::State &state)
{
    Session session;
    MainWindowProbe probe(session.window);
    GroupForm *form = probe.groupForm();
    QElapsedTimer timer;
    qint64 elapsed = 0;
    bool filled = true;
    OnShow shown(form, [&] {
        form->repaint();
        elapsed = timer.nsecsElapsed();
        auto *lights = form->findChild<QTableWidget *>(QStringLiteral("tableWidget_lights"));
        auto *groups = form->findChild<QTableWidget *>(QStringLiteral("tableWidget_groups"));
        filled = filled && lights->rowCount() == 128 && groups->rowCount() == 129
            && qobject_cast<QSpinBox *>(groups->cellWidget(128, 1));
        form->close();
    });
    for (auto _ : state) {
        timer.start();
        probe.ui()->action_GROUPS->trigger();
        state.SetIterationTime(double(elapsed) / 1e9);
        // The closed showing's spin boxes go with deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    if (!filled)
        state.SkipWithError("editor shown without its tables");
}

// An open editor fed with 128 lights in 128 groups.
struct OpenEditor {
    OpenEditor()
    {
        GroupList groups;
        for (int g = 1; g <= 128; ++g)
            groups.append(QList<int>{g, g});
        form.clearTables();
        form.setGroups(groups);
        form.setAlarmTimes(AlarmTimeList(129, 5));
        form.setSerialNumbers({});
        form.refreshAlarmTimes();
        form.refreshTables();
        form.show();
        QCoreApplication::processEvents();
        lights = form.findChild<QTableWidget *>(QStringLiteral("tableWidget_lights"));
        groups_ = form.findChild<QTableWidget *>(QStringLiteral("tableWidget_groups"));
    }
    GroupForm form;
    QTableWidget *lights = nullptr;
    QTableWidget *groups_ = nullptr;
};

// Clicking a groups row (two rows in turn), with the repaint that follows.
void BM_SelectGroup(benchmark::State &state)
{
    OpenEditor editor;
    int n = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        click(editor.groups_, 1 + (n++ % 2) * 63);
        editor.form.repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
    }
}

// Clicking a light with a group selected (move, then undo), with the repaint.
void BM_ClickLight(benchmark::State &state)
{
    OpenEditor editor;
    click(editor.groups_, 10);
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        click(editor.lights, 70);
        editor.form.repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
    }
}

// One full-data answer with all 128 rows filled: the group list is rebuilt
// and merged into the hidden editor.
void BM_FullDataAnswerWithGroups(benchmark::State &state)
{
    Session session;
    MainWindowProbe probe(session.window);
    int a = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        probe.answer(fullData(1 + (a++ % 128)));
        // The update that follows paints what changed.
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

} // namespace

BENCHMARK(BM_FeedAndShowEditor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SelectGroup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ClickLight)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FullDataAnswerWithGroups)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
