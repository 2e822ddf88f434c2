#pragma once

#include "boxwatcher.h"
#include "mainwindow.h"
#include "mainwindowprobe.h"
#include "simcontroller.h"
#include "statetexts.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <iterator>

// The emulator on a pseudo-terminal, the main window and the message-box
// watcher, made fresh for every test function of a class that derives from it.
class LiveFixture
{
protected:
    QString port() const { return dir.path() + QStringLiteral("/ttySIM0"); }

    // For initTestCase: the emulator's port is listed with the system's ones.
    bool prepareLive()
    {
        if (!dir.isValid())
            return false;
        qputenv("ORVENK_EXTRA_PORTS", port().toUtf8());
        return true;
    }

    // For init: the emulator and the watcher, then the shown window.
    bool startEmulator()
    {
        sim = new orvenksim::SimController();
        QString error;
        if (!sim->start(port(), &error)) {
            qWarning().noquote() << "emulator did not start:" << error;
            return false;
        }
        boxes = new BoxWatcher();
        return true;
    }
    void showWindow()
    {
        window = new MainWindow();
        window->show();
    }
    bool startLive()
    {
        if (!startEmulator())
            return false;
        showWindow();
        return true;
    }

    // For cleanup: the window goes first, while the emulator still answers.
    // False when a message box was left open.
    bool stopLive()
    {
        delete window;
        window = nullptr;
        const bool boxLeft = BoxWatcher::boxOpen();
        delete boxes;
        boxes = nullptr;
        delete sim;
        sim = nullptr;
        return !boxLeft;
    }

    // Connects as the operator does at the emulator's rate, up to the shown link.
    bool connectLive(int baud)
    {
        static const int bauds[] = {9600, 19200, 38400, 57600};
        const int index = int(std::find(std::begin(bauds), std::end(bauds), baud) - std::begin(bauds));
        sim->setBaudRate(baud);
        MainWindowProbe probe(window);
        return probe.connectAsOperator(port(), index) && probe.waitStatus(state::establishedStatus(baud));
    }

    QTemporaryDir dir;
    orvenksim::SimController *sim = nullptr;
    MainWindow *window = nullptr;
    BoxWatcher *boxes = nullptr;
};
