#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace orvenksim {

class SimController;

// Changes a running emulator's state step by step, one command a line:
//   wait <ms> | input <1-8> <0-3> | tamper open|closed | sensor <0|1>
//   online <address> <0|1> | mode <address> <mode> | temp <address> <degrees>
//   silent <0|1> | delay <ms> | repeat
// '#' starts a comment. "repeat" goes back to the first line.
class SimScript : public QObject
{
    Q_OBJECT
public:
    explicit SimScript(SimController *sim, QObject *parent = nullptr);

    bool load(const QString &text, QString *error = nullptr);
    void start();

    // A panel that keeps changing: inputs, tamper, light sensor, a light.
    static QString demo(int lights);

private:
    void step();
    bool run(const QStringList &words);

    SimController *sim_;
    QList<QStringList> lines_;
    int next_ = 0;
    QTimer timer_;
};

} // namespace orvenksim
