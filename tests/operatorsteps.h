#pragma once

// What an operator does in the live tests, shared by them: a small
// installation in the emulator, an Apply in each editor, the rate dialog.

#include "groupscript.h"
#include "mainwindowprobe.h"
#include "registertable.h"
#include "simcontroller.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPair>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>

namespace operatorsteps {

constexpr quint64 kSerialS = 0x1111222233334444ULL;
constexpr quint64 kSerialT = 0x5555666677778888ULL;

// Lights at these addresses with these serials, in these groups (0 when not given).
inline QList<orvenksim::SimLight> lightsAt(const QList<QPair<int, quint64>> &lights, const QList<int> &groups = {})
{
    QList<orvenksim::SimLight> out;
    for (int i = 0; i < lights.size(); ++i) {
        orvenksim::SimLight l;
        l.address = lights.at(i).first;
        l.serial = lights.at(i).second;
        l.group = groups.value(i, 0);
        out << l;
    }
    return out;
}

// Lights 1-3 in groups 1-3, lights 5 and 6 with serials S and T and no
// group; no input bound.
inline void setSmallInstallation(orvenksim::SimController *sim)
{
    sim->setLights(lightsAt({{1, 0x1001}, {2, 0x1002}, {3, 0x1003}, {5, kSerialS}, {6, kSerialT}}, {1, 2, 3, 0, 0}));
    for (int i = 0; i < 8; ++i)
        sim->setBinding(i, {}, 100, 100);
}

// "Группы": the alarm times of groups 1-3 become 11, 12 and 13 s, "Применить".
inline bool applyGroupTimes(QObject *context, const MainWindowProbe &probe)
{
    GroupForm *form = probe.groupForm();
    bool ran = false;
    QTimer::singleShot(0, context, [&] { ran = groupscript::run(form, QStringLiteral("t:1=11 t:2=12 t:3=13 apply")); });
    probe.ui()->action_GROUPS->trigger();
    return ran;
}

// "Привязки": inputs 1 to lastInput get another reaction to an open line,
// "Применить".
inline bool applyBindingReactions(QObject *context, const MainWindowProbe &probe, int lastInput = 3)
{
    BindingsForm *form = probe.bindingsForm();
    bool ran = false;
    QTimer::singleShot(0, context, [&] {
        for (int input = 1; input <= lastInput; ++input) {
            auto *box = form->findChild<QComboBox *>(QStringLiteral("comboBox_OPEN%1").arg(input));
            if (!box)
                return;
            box->setCurrentIndex(box->currentIndex() == 2 ? 1 : 2);
        }
        ran = true;
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
        if (form->isVisible())
            form->close();
    });
    probe.ui()->action_BINDINGS->trigger();
    return ran;
}

// "Назначение адреса": edit rows with `edit`, then "Применить".
inline bool applyRegister(const MainWindowProbe &probe, const std::function<bool(RegisterTable &)> &edit)
{
    probe.ui()->action_SERIAL_NUM_LIST->trigger();
    ListSerialNum *list = probe.serialList();
    list->activateWindow();
    if (!QTest::qWaitForWindowActive(list))
        return false;
    RegisterTable t(list);
    if (!edit(t))
        return false;
    QTest::mouseClick(t.apply(), Qt::LeftButton);
    return true;
}

// "Изменить скорость": runs `act` on the dialog once it shows; a dialog
// still open 5 s later is rejected, so no test hangs in its exec().
inline bool withBaudDialog(QObject *context, const MainWindowProbe &probe, const std::function<void(QDialog *)> &act)
{
    bool seen = false;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, context, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(w);
            if (!dialog || qobject_cast<QMessageBox *>(w) || !dialog->isVisible()
                || dialog->windowTitle() != QStringLiteral("Изменить скорость"))
                continue;
            if (!seen) {
                seen = true;
                act(dialog);
            } else if (clock.elapsed() > 5000) {
                dialog->reject();
            }
            return;
        }
    });
    poll.start(5);
    probe.ui()->action_BD_CHANGE->trigger();
    return seen;
}

// In the rate dialog: the rate's button, then "Применить".
inline void pickBaud(QDialog *dialog, int baud)
{
    for (QRadioButton *radio : dialog->findChildren<QRadioButton *>()) {
        if (radio->text() == QString::number(baud))
            radio->click();
    }
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Применить"))
            button->click();
    }
}

} // namespace operatorsteps
