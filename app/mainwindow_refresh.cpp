// Periodic refresh paced by the poll timer.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serialwork.h"
#include "statetexts.h"

// Ticks do nothing while the timer is stopped or while a bootloader session holds the port.
void MainWindow::updateTimer()
{
    if (pollTimer.isActive() && !bootloaderMode)
        refreshOrvenKData();
}

void MainWindow::refreshOrvenKData()
{
    // Shared by every connection of the program's life; the first tick resets it.
    static int refreshStep = 5;

    if (connectionSettings.connectButtonText() == state::connectText()
        || ui->label_STATUS->text() == state::lostStatus()) {
        pollTimer.stop();
        return;
    }
    // A tick is skipped while any request is still queued, so refresh reads never pile up behind
    // slower answers.
    if (serialWork->requestCount() != 0)
        return;

    const int baud = serialWork->baudRate();
    // At 9600 baud a tick comes every 500 ms, at 19200 every 375 ms, and at any other rate every
    // 250 ms.
    pollInterval = baud == 9600 ? 500 : baud == 19200 ? 375 : 250;
    if (pollTimer.interval() != pollInterval)
        pollTimer.setInterval(pollInterval);

    // Steps 0 to 3 request temperature banks 0 to 3, and a step of 4 or more only resets. A full
    // cycle is therefore five ticks, with one idle tick between cycles.
    if (refreshStep >= 4) {
        refreshStep = 0;
        return;
    }
    sendRequest(CMD_GET_LIGHTS_TEMPERATURE_BANK, refreshStep, 0);
    // On the ticks for banks 1 to 3, the stored address list is also asked for while its count is
    // still unknown.
    const bool fromOne = refreshStep > 0;
    ++refreshStep;
    if (fromOne) {
        const QString stored = ui->label_CNT_ADDRS_IN_MEM->text();
        if (stored == state::noValue() || stored.isEmpty())
            sendRequest(CMD_GET_ALL_ADDR_IN_MEM, 0, 0);
    }
}
