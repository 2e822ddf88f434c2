// Controller answers of any content through the main window's dispatch.
#include "mainwindowprobe.h"

#include <QApplication>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "answer_dispatch";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    static BoxWatcher *boxes = new BoxWatcher(app);
    static MainWindow *window = new MainWindow();
    Q_UNUSED(boxes);

    MainWindowProbe probe(window);
    probe.response(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));
    probe.resetBootloaderMode();
    return 0;
}
