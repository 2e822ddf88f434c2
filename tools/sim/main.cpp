// orvenk-sim: the controller emulator on a pseudo-terminal of its own.
#include "simcontroller.h"
#include "simscript.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using orvenksim::SimController;
using orvenksim::SimScript;

namespace {

// The two ends of a socket pair. The signal handler writes to end 1, and the notifier reads end 0
// in the event loop, so all work on the emulator is done outside the handler.
int signalPipe[2] = {-1, -1};

// Writes one byte and nothing else: 'p' for SIGUSR1, 's' for every other signal.
void onSignal(int signal)
{
    // SIGUSR1 restarts the controller as a power cycle does; the others end the emulator.
    const char x = signal == SIGUSR1 ? 'p' : 's';
    // The result of write is ignored; a failed write leaves the signal without effect.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &x, 1);
}

// Prints the message with the program prefix to stderr and returns 2, which main uses as its exit
// code.
int fail(const QString &text)
{
    QTextStream(stderr) << "orvenk-sim: " << text << '\n';
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvenk-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("ОРВЕН-К controller emulator on a pseudo-terminal. SIGUSR1 power-cycles it: it starts "
                       "the application in its flash, or its bootloader when the flash holds no valid one."));
    p.addHelpOption();
    const QCommandLineOption link({"l", "link"}, "Symbolic link to publish the port at (required).", "path");
    const QCommandLineOption address("address", "Controller address 1-255 (1).", "N", "1");
    const QCommandLineOption baud("baud", "Line rate (9600).", "N", "9600");
    const QCommandLineOption firmware("firmware", "Firmware version major.minor (1.5).", "M.m", "1.5");
    const QCommandLineOption lights("lights", "Registered lights (24).", "N", "24");
    const QCommandLineOption groups("groups", "Groups (4).", "N", "4");
    const QCommandLineOption bindings("bindings", "Bound inputs (2).", "N", "2");
    const QCommandLineOption script("script", "Run the state changes of a script file.", "file");
    const QCommandLineOption demo("demo", "Keep changing inputs, tamper and light sensor.");
    const QCommandLineOption silent("silent", "Read requests but never answer.");
    const QCommandLineOption delay("delay", "Delay before each answer.", "ms", "0");
    const QCommandLineOption badChecksum("bad-checksum", "Answer with a wrong checksum.");
    const QCommandLineOption noise("noise", "Bytes sent before and after each answer.", "text");
    const QCommandLineOption chunks("chunks", "Write each answer in N pieces.", "N", "1");
    const QCommandLineOption chunkGap("chunk-gap", "Pause between the pieces (5).", "ms", "5");
    const QCommandLineOption question("question-mark", "Answers start with '?'.");
    const QCommandLineOption answerAddress("answer-address", "Answers carry this address.", "N");
    const QCommandLineOption noCr("no-cr", "Answers without the final carriage return.");
    p.addOptions({link, address, baud, firmware, lights, groups, bindings, script, demo, silent, delay, badChecksum,
                  noise, chunks, chunkGap, question, answerAddress, noCr});
    const QCommandLineOption keepRate("keep-rate", "Acknowledge a rate change but keep the old rate.");
    const QCommandLineOption silentAfterErase("silent-after-erase", "Answer nothing after an erase.");
    const QCommandLineOption noPace("no-pace", "Answer at once instead of at the line's pace.");
    const QCommandLineOption refuse("refuse",
                                    "Answer the nth request with this command (code as 0xDE or 222; nth 1 by "
                                    "default) with '?' and carry out nothing of it; repeatable.",
                                    "CMD[,nth]");
    p.addOptions({keepRate, silentAfterErase, noPace, refuse});
    const QCommandLineOption bootSilent("boot-silent", "The bootloader hears every frame and answers none.");
    const QCommandLineOption eraseMs("erase-ms", "Time the bootloader takes to erase one sector (250).", "ms", "250");
    const QCommandLineOption bootFault(
        "boot-fault",
        "A fault on the nth bootloader answer to a command, repeatable: kind,command,nth[,ms] with kind drop, "
        "corrupt, late, other-address or other-command, command enter, info, erase, write, jump or any "
        "(e.g. corrupt,write,10 or late,erase,1,1500).",
        "spec");
    p.addOptions({bootSilent, eraseMs, bootFault});
    // process handles --help itself and stops the program on an unknown option.
    p.process(app);

    if (!p.isSet(link))
        return fail(QStringLiteral("--link is required"));
    // Reads an option as an integer and reports whether the conversion succeeded; a value such as
    // "abc" gives false.
    auto number = [&p](const QCommandLineOption &o, int *out) {
        bool ok = false;
        *out = p.value(o).toInt(&ok);
        return ok;
    };
    int addr = 0, rate = 0, nLights = 0, nGroups = 0, nBindings = 0, delayMs = 0, pieces = 0, gap = 0;
    if (!number(address, &addr) || addr < 1 || addr > 255)
        return fail(QStringLiteral("--address must be 1-255"));
    if (!number(baud, &rate) || rate <= 0)
        return fail(QStringLiteral("bad --baud"));
    if (!number(lights, &nLights) || !number(groups, &nGroups) || !number(bindings, &nBindings))
        return fail(QStringLiteral("bad --lights, --groups or --bindings"));
    if (!number(delay, &delayMs) || !number(chunks, &pieces) || !number(chunkGap, &gap))
        return fail(QStringLiteral("bad --delay, --chunks or --chunk-gap"));
    // "1.5" gives major 1 and minor 5. "1" has one part and "1.5.2" has three, so both fail the
    // size check.
    const QStringList version = p.value(firmware).split('.');
    bool okMajor = false, okMinor = false;
    const int major = version.value(0).toInt(&okMajor);
    const int minor = version.value(1).toInt(&okMinor);
    if (version.size() != 2 || !okMajor || !okMinor)
        return fail(QStringLiteral("--firmware wants major.minor"));

    SimController sim;
    sim.setAddress(addr);
    sim.setBaudRate(rate);
    sim.setFirmwareVersion(major, minor);
    sim.makeInstallation(nLights, nGroups, nBindings);
    sim.setSilent(p.isSet(silent));
    sim.setReplyDelayMs(delayMs);
    sim.setBadChecksum(p.isSet(badChecksum));
    if (p.isSet(noise))
        sim.setNoise(p.value(noise).toUtf8(), p.value(noise).toUtf8());
    sim.setChunks(pieces, gap);
    sim.setQuestionMark(p.isSet(question));
    sim.setOmitCarriageReturn(p.isSet(noCr));
    sim.setKeepRateOnChange(p.isSet(keepRate));
    sim.setSilentAfterErase(p.isSet(silentAfterErase));
    sim.setPaced(!p.isSet(noPace));
    if (p.isSet(answerAddress)) {
        int a = 0;
        if (!number(answerAddress, &a))
            return fail(QStringLiteral("bad --answer-address"));
        sim.setAnswerAddress(a);
    }

    for (const QString &spec : p.values(refuse)) {
        const QStringList parts = spec.split(QLatin1Char(','));
        bool okCode = false, okNth = true;
        // Base 0 lets the code be written as "0xDE" or "222", both of which give 222. Without a
        // second part nth stays 1 and okNth stays true; "0xDE,2" faults the second such request,
        // and three or more parts are rejected.
        const int code = parts.value(0).trimmed().toInt(&okCode, 0);
        const int nth = parts.size() > 1 ? parts.at(1).trimmed().toInt(&okNth) : 1;
        if (parts.size() > 2 || !okCode || code < 0 || code > 0xFF || !okNth || nth < 1)
            return fail(QStringLiteral("bad --refuse (CMD[,nth], e.g. 0xDE,2)"));
        sim.refuseRequest(code, nth);
    }

    int eraseTime = 0;
    if (!number(eraseMs, &eraseTime) || eraseTime < 0)
        return fail(QStringLiteral("bad --erase-ms"));
    sim.setEraseTimeMs(eraseTime);
    sim.setBootloaderSilent(p.isSet(bootSilent));
    // parseFault supplies its own error text for a bad spec, and main exits with it.
    for (const QString &spec : p.values(bootFault)) {
        orvenksim::SimBootloader::FaultSpec f;
        QString error;
        if (!orvenksim::SimBootloader::parseFault(spec, &f, &error))
            return fail(error);
        sim.addBootFault(f.fault, f.command, f.nth, f.lateMs);
    }

    SimScript runner(&sim);
    if (p.isSet(script) || p.isSet(demo)) {
        // The demo text is the default; a --script file replaces it, so with both options set the
        // script runs.
        QString text = SimScript::demo(nLights);
        if (p.isSet(script)) {
            QFile f(p.value(script));
            if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
                return fail(QStringLiteral("cannot read %1").arg(p.value(script)));
            text = QString::fromUtf8(f.readAll());
        }
        QString error;
        if (!runner.load(text, &error))
            return fail(QStringLiteral("script %1").arg(error));
    }

    // The pair is created before the handlers are installed, so the handler never writes to an
    // invalid descriptor.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&app, &sim] {
        // x starts as 's', so if the read fails the emulator quits.
        char x = 's';
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &x, 1);
        // A 'p' power-cycles the emulator and keeps it running; any other byte ends the event
        // loop.
        if (x == 'p') {
            sim.powerCycle();
            QTextStream(stderr)
                << "orvenk-sim: power cycle, "
                << (sim.firmwareMajor() == 0 && sim.firmwareMinor() == 0
                        ? QStringLiteral("bootloader (no valid application)")
                        : QStringLiteral("application %1.%2").arg(sim.firmwareMajor()).arg(sim.firmwareMinor()))
                << Qt::endl;
            return;
        }
        app.quit();
    });
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls that a signal interrupts restart instead of failing.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);

    QString error;
    if (!sim.start(p.value(link), &error))
        return fail(error);
    // Only the link path goes to stdout, as a single line; the details go to stderr.
    QTextStream(stdout) << sim.linkPath() << Qt::endl;
    QTextStream(stderr) << "orvenk-sim: " << sim.linkPath() << " -> " << sim.slavePath() << ", address " << addr << ", "
                        << rate << " baud, " << nLights << " lights" << Qt::endl;
    // The script starts only after the emulator has started successfully.
    if (p.isSet(script) || p.isSet(demo))
        runner.start();

    const int rc = app.exec();
    // The emulator is stopped after the event loop returns, whether quit came from a signal or
    // otherwise.
    sim.stop();
    return rc;
}
