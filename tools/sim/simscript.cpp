/*
 * Runs a line-based script against a SimController. load() strips '#' comments and blank lines,
 * checks each line's word count and arguments, and stores the lines as word lists. start() and
 * step() then execute lines in order until a wait, which arms a single-shot timer whose timeout
 * calls step() again. run() forwards every other command to a controller setter, and repeat jumps
 * back to the first line.
 */
#include "simscript.h"

#include "simcontroller.h"

#include <QHash>

#include <algorithm>

namespace orvenksim {

SimScript::SimScript(SimController *sim, QObject *parent) : QObject(parent), sim_(sim)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &SimScript::step);
}

static bool validLine(const QStringList &w)
{
    // Each command's number of arguments; the word count must be exactly this plus one for the
    // command word.
    static const QHash<QString, int> arity = {
        {"wait", 1}, {"input", 2}, {"tamper", 1}, {"sensor", 1}, {"online", 2},
        {"mode", 2}, {"temp", 2},  {"silent", 1}, {"delay", 1},  {"repeat", 0},
    };
    const auto it = arity.constFind(w.first());
    if (it == arity.constEnd() || w.size() != it.value() + 1)
        return false;
    if (w.first() == "tamper")
        return w.at(1) == "open" || w.at(1) == "closed";
    // Every argument except tamper's must parse as an integer; ranges are not checked here.
    for (int i = 1; i < w.size(); ++i) {
        bool ok = false;
        w.at(i).toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

bool SimScript::load(const QString &text, QString *error)
{
    lines_.clear();
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // The text after '#' is dropped; a line left empty is skipped but still counts for the
        // line number in the error.
        const QString line = lines.at(i).section('#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (!validLine(words)) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(line);
            // A failed load leaves no lines at all, so start() then does nothing.
            lines_.clear();
            return false;
        }
        lines_.append(words);
    }
    return true;
}

void SimScript::start()
{
    next_ = 0;
    step();
}

void SimScript::step()
{
    // Counts repeats passed without a wait; e.g. "input 1 2" followed by "repeat" runs the input
    // twice and then stops, since no timer is armed.
    int guard = 0;
    while (next_ < lines_.size()) {
        const QStringList &w = lines_.at(next_++);
        if (w.first() == "wait") {
            // Negative waits become 0 ms; step() resumes from the line after the wait when the
            // timer fires.
            timer_.start(std::max(0, w.at(1).toInt()));
            return;
        }
        if (w.first() == "repeat") {
            next_ = 0;
            if (++guard > 1) // a loop without a wait would never yield
                return;
            continue;
        }
        run(w);
    }
}

bool SimScript::run(const QStringList &w)
{
    const QString &cmd = w.first();
    // tamper's argument is a word, not a number, so a is left 0 for it.
    const int a = w.size() > 1 && cmd != "tamper" ? w.at(1).toInt() : 0;
    const int b = w.size() > 2 ? w.at(2).toInt() : 0;
    if (cmd == "input")
        sim_->setInput(a - 1, b);
    else if (cmd == "tamper")
        sim_->setTamperOpen(w.at(1) == "open");
    else if (cmd == "sensor")
        sim_->setLightSensor(a);
    else if (cmd == "online")
        sim_->setLightOnline(a, b != 0);
    else if (cmd == "mode")
        sim_->setLightMode(a, b);
    else if (cmd == "temp")
        sim_->setLightTemperature(a, b);
    else if (cmd == "silent")
        sim_->setSilent(a != 0);
    else if (cmd == "delay")
        sim_->setReplyDelayMs(a);
    else
        return false;
    return true;
}

QString SimScript::demo(int lights)
{
    // %1 becomes the last light's address, at least 1, so the online toggling always names an
    // address.
    const int last = std::max(1, lights);
    return QStringLiteral("wait 3000\n"
                          "input 1 2\n"
                          "wait 3000\n"
                          "input 1 1\n"
                          "tamper open\n"
                          "wait 3000\n"
                          "tamper closed\n"
                          "sensor 0\n"
                          "wait 3000\n"
                          "input 3 3\n"
                          "online %1 0\n"
                          "wait 3000\n"
                          "input 3 1\n"
                          "online %1 1\n"
                          "temp 1 31\n"
                          "wait 3000\n"
                          "input 5 0\n"
                          "sensor 1\n"
                          "wait 3000\n"
                          "input 5 1\n"
                          "temp 1 24\n"
                          "repeat\n")
        .arg(last);
}

} // namespace orvenksim
