// Controller answers of any content through the main window's dispatch.
#include "mainwindowprobe.h"

#include <QApplication>
#include <cstdint>
#include <cstdlib>

namespace {
MainWindow *window = nullptr;

// The window lives for the whole process and is never destroyed: Qt statics
// first made by an input are gone before this runs, and closing its widgets
// would use them. Only the window's threads end here.
void stopWindowThreads()
{
    MainWindowProbe probe(window);
    probe.work()->stop();
    probe.thread()->quit();
    probe.thread()->wait();
    // Stops the alarm loop and joins its pool's thread.
    delete probe.player();
}
} // namespace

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
    static const bool windowMade = [] {
        window = new MainWindow();
        // The constructor made the platform's alarm sound: registered after
        // it, the handler runs before the sound's destructor.
        std::atexit(stopWindowThreads);
        return true;
    }();
    Q_UNUSED(boxes);
    Q_UNUSED(windowMade);

    MainWindowProbe probe(window);
    probe.response(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));
    probe.resetBootloaderMode();
    return 0;
}
