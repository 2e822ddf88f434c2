#pragma once

#include <QMutex>
#include <QtGlobal>

#include <deque>

// Pairs each timeout and each answer the worker emits with the connection
// it belongs to and the line rate its frame went out at.
//
// The worker notes an entry just before it emits the signal; the receiver
// takes one entry for each signal delivered to it from the worker, in the
// order they arrive (queued signals from one thread keep their order). A
// call that does not come from a worker signal (a short answer turned into a
// timeout, a test) takes nothing.
class TimeoutLedger
{
public:
    struct Entry {
        int rate = 0; // line rate of the frame; 0 when not known
        bool ended = false; // its connection has ended since
    };

    // A connection starts: what is noted from now on belongs to it.
    void beginConnection();
    // The current connection has ended; everything noted for it, before or
    // after this call, is late.
    void endConnection();
    // The connection the worker notes under (taken when its loop starts).
    quint32 currentConnection() const;

    void noteTimeout(quint32 connection, int rate);
    void noteAnswer(quint32 connection, int rate);
    // One per delivered signal; a default entry when none is left.
    Entry takeTimeout();
    Entry takeAnswer();

    // Noted and not yet taken.
    int pendingTimeouts() const;
    int pendingAnswers() const;
    // Noted since construction.
    quint64 timeoutsNoted() const;
    quint64 answersNoted() const;
    // Noted since construction and no longer pending (taken, or dropped
    // with a run the receiver never took).
    quint64 answersTaken() const;

    // Runs kept for a receiver that never takes them.
    static constexpr int MaxRuns = 4096;

private:
    // Consecutive entries of one connection and rate.
    struct Run {
        quint32 connection;
        int rate;
        int count;
    };
    struct Track {
        std::deque<Run> runs;
        int pending = 0;
        quint64 noted = 0;
    };
    void note(Track &track, quint32 connection, int rate);
    Entry take(Track &track);

    mutable QMutex mutex;
    Track timeouts;
    Track answers;
    quint32 connection = 0;
    bool connectionEnded = false;
};
