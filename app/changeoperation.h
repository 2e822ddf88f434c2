#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

// One operation that ends in a commit to the controller's memory (an upload
// or an editor's Apply): its change requests, the reads it asked for, and
// the commit with whatever followed it, held back until every change has
// been acknowledged.
struct ChangeOperation {
    enum class Kind { Upload, Groups, Bindings, Register };
    enum class Outcome { Pending, Acknowledged, Refused, Unanswered, Withdrawn };
    // Sending: changes out, commit held behind the operation's gate in the
    // queue. Draining: broken off, waiting for the changes still on the line.
    // Undoing: the register's inverse steps are out. Done: the gate opened,
    // or the operation ended broken; kept only while its Apply still emits.
    enum class Stage { Sending, Draining, Undoing, Done };

    quint64 id = 0;
    Kind kind = Kind::Upload;
    Stage stage = Stage::Sending;
    bool building = true; // its Apply is still emitting requests
    bool commitSeen = false;
    bool cutByTeardown = false;
    QList<QByteArray> changes;
    QList<Outcome> outcomes; // one per change
    QList<QByteArray> reads; // every other request, in the order asked for
    int readsUngated = 0; // the first of them, queued before the commit
    QList<QByteArray> undo;
    QList<Outcome> undoOutcomes;
    QList<int> undoOf; // the change each inverse undoes
    SerialNumberMap registerBefore; // the register the window had at Apply
    QByteArray commit; // as asked for, once it may go out
    QString failure; // the first failed change, in the operator's words
    QString undoFailure;

    bool pending(const QList<Outcome> &list) const { return list.contains(Outcome::Pending); }
};

// A change request on the line whose answer has not come: answers are
// matched to these by command code, oldest first.
struct OutstandingChange {
    quint64 operation = 0;
    int index = 0;
    bool undo = false;
    quint8 command = 0;
    QByteArray request;
    bool leftQueue = false;
    QElapsedTimer sinceLeft;
};

// A request whose answer is awaited to tell its outcome: a commit released
// to the line, a group's mode change, or a service request (rate change,
// factory reset, restart), whose refusal and timeout are told by command.
// Matched to answers by command code, oldest first.
struct AwaitedAnswer {
    enum class Kind { Commit, ModeChange, Service };
    Kind kind = Kind::Commit;
    ChangeOperation::Kind operation = ChangeOperation::Kind::Upload; // of a commit
    quint8 command = 0;
    QByteArray request;
    bool leftQueue = false;
    QElapsedTimer sinceLeft;
};
