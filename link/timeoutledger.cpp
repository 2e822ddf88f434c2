/*
 * Keeps two queues, one for timeouts and one for answers, under one mutex. Each queue is a deque
 * of runs, and each run groups consecutive entries that share a connection and a rate. note
 * extends the last run or appends a new one. take consumes one entry from the front run and judges
 * it against the connection current at the moment of taking. pending counts entries noted and not
 * yet taken or dropped; noted only ever grows.
 */
#include "timeoutledger.h"

#include <QMutexLocker>

void TimeoutLedger::beginConnection()
{
    QMutexLocker lock(&mutex);
    ++connection;
    connectionEnded = false;
}

void TimeoutLedger::endConnection()
{
    QMutexLocker lock(&mutex);
    connectionEnded = true;
}

quint32 TimeoutLedger::currentConnection() const
{
    QMutexLocker lock(&mutex);
    return connection;
}

// Three notes at (1, 9600) and then one at (1, 19200) make two runs, with counts 3 and 1. Once
// MaxRuns runs are held, the oldest run is dropped whole and its count comes off pending, so those
// entries are never taken. noted keeps them, which is why answersTaken counts them.
void TimeoutLedger::note(Track &track, quint32 conn, int rate)
{
    ++track.noted;
    ++track.pending;
    if (!track.runs.empty() && track.runs.back().connection == conn && track.runs.back().rate == rate) {
        ++track.runs.back().count;
        return;
    }
    if (int(track.runs.size()) >= MaxRuns) {
        track.pending -= track.runs.front().count;
        track.runs.pop_front();
    }
    track.runs.push_back(Run{conn, rate, 1});
}

TimeoutLedger::Entry TimeoutLedger::take(Track &track)
{
    Entry entry;
    // An empty track yields rate 0 and not ended, and pending stays unchanged.
    if (track.runs.empty())
        return entry;
    Run &run = track.runs.front();
    entry.rate = run.rate;
    // An entry of connection 2 taken after beginConnection has moved the counter to 3 reads as
    // ended. After endConnection, entries of the current connection also read as ended.
    entry.ended = run.connection != connection || connectionEnded;
    --track.pending;
    if (--run.count == 0)
        track.runs.pop_front();
    return entry;
}

void TimeoutLedger::noteTimeout(quint32 conn, int rate)
{
    QMutexLocker lock(&mutex);
    note(timeouts, conn, rate);
}

void TimeoutLedger::noteAnswer(quint32 conn, int rate)
{
    QMutexLocker lock(&mutex);
    note(answers, conn, rate);
}

TimeoutLedger::Entry TimeoutLedger::takeTimeout()
{
    QMutexLocker lock(&mutex);
    return take(timeouts);
}

TimeoutLedger::Entry TimeoutLedger::takeAnswer()
{
    QMutexLocker lock(&mutex);
    return take(answers);
}

int TimeoutLedger::pendingTimeouts() const
{
    QMutexLocker lock(&mutex);
    return timeouts.pending;
}

int TimeoutLedger::pendingAnswers() const
{
    QMutexLocker lock(&mutex);
    return answers.pending;
}

quint64 TimeoutLedger::timeoutsNoted() const
{
    QMutexLocker lock(&mutex);
    return timeouts.noted;
}

quint64 TimeoutLedger::answersNoted() const
{
    QMutexLocker lock(&mutex);
    return answers.noted;
}

quint64 TimeoutLedger::answersTaken() const
{
    QMutexLocker lock(&mutex);
    return answers.noted - quint64(answers.pending);
}
