// Operations that commit: the upload and the editors' Apply. Their commit is
// held back until every change request has been acknowledged; a refused or
// unanswered change ends the operation without it.
#include "mainwindow.h"

#include "listserialnum.h"
#include "serialwork.h"

#include <QMessageBox>

#include <algorithm>

namespace {

// Longest time a change may have left the queue without an answer or a
// timeout: well past the worker's longest wait for one transaction.
constexpr qint64 kChangeLostMs = 3000;
constexpr int kWatchIntervalMs = 500;

const QString kCut = QStringLiteral("Связь с контроллером прервана до завершения операции.");

bool isChangeCommand(quint8 code)
{
    return isRegisterChange(code) || code == CMD_SET_ADDRS_GROUP || code == CMD_SET_BINDING;
}

quint8 commandOf(const QByteArray &request)
{
    return request.isEmpty() ? 0 : quint8(request.at(0));
}

int byteAt(const QByteArray &request, int i)
{
    return i < request.size() ? int(quint8(request.at(i))) : 0;
}

quint64 serialAt(const QByteArray &request, int from)
{
    quint64 serial = 0;
    for (int i = 0; i < 8; ++i)
        serial = (serial << 8) | quint64(byteAt(request, from + i));
    return serial;
}

// What a change request touches, in the operator's words.
QString changeSubject(const ChangeOperation &op, const QByteArray &change)
{
    switch (commandOf(change)) {
    case CMD_SET_ADDRS_GROUP:
        return QStringLiteral("группа %1").arg(byteAt(change, 1));
    case CMD_SET_BINDING:
        return QStringLiteral("вход %1").arg(byteAt(change, 1) + 1);
    case CMD_ADD_SERIAL_NUM:
        if (op.kind == ChangeOperation::Kind::Upload)
            return QStringLiteral("светильник %1").arg(byteAt(change, 1));
        return QStringLiteral("адрес %1").arg(byteAt(change, 1));
    case CMD_DEL_SERIAL_NUM:
        return QStringLiteral("адрес %1").arg(op.registerBefore.key(serialAt(change, 1), 0));
    default: // moves and serial changes name their address first
        return QStringLiteral("адрес %1").arg(byteAt(change, 1));
    }
}

QString failureLine(const ChangeOperation &op, const QByteArray &change, bool refused)
{
    return (refused ? QStringLiteral("Контроллер отклонил запрос: %1.")
                    : QStringLiteral("Контроллер не ответил на запрос: %1."))
        .arg(changeSubject(op, change));
}

} // namespace

ChangeOperation *MainWindow::findOperation(quint64 id)
{
    for (ChangeOperation &op : changeOperations) {
        if (op.id == id)
            return &op;
    }
    return nullptr;
}

void MainWindow::takeOperationRequest(ChangeOperation::Kind kind, const QByteArray &request)
{
    ChangeOperation *op = nullptr;
    for (ChangeOperation &o : changeOperations) {
        if (o.kind == kind && o.building)
            op = &o;
    }
    if (!op) {
        ChangeOperation fresh;
        fresh.id = ++lastOperationId;
        fresh.kind = kind;
        if (kind == ChangeOperation::Kind::Register)
            fresh.registerBefore = listSerialNum.receivedSerialNumbers();
        changeOperations.append(fresh);
        op = &changeOperations.last();
        // An Apply emits all its requests at once; the next one is another operation.
        const quint64 id = fresh.id;
        QTimer::singleShot(0, this, [this, id] {
            if (ChangeOperation *o = findOperation(id)) {
                o->building = false;
                if (o->stage == ChangeOperation::Stage::Done)
                    dropOperation(id);
            }
        });
    }

    const quint8 code = commandOf(request);
    const bool change = isChangeCommand(code);
    if (op->stage != ChangeOperation::Stage::Sending) {
        // Broken off while its Apply still emits: no change and no commit
        // goes out; reads are run with the operation's read-backs.
        if (code == CMD_SET_FLASH_WRITE_FLAG) {
            op->commitSeen = true;
        } else if (change) {
            op->changes.append(request);
            op->outcomes.append(ChangeOperation::Outcome::Withdrawn);
        } else if (op->stage == ChangeOperation::Stage::Done) {
            emit addRequest(request);
        } else {
            op->reads.append(request);
        }
        return;
    }
    if (code == CMD_SET_FLASH_WRITE_FLAG && !op->commitSeen) {
        op->commitSeen = true;
        op->commit = request;
        if (!op->pending(op->outcomes)) {
            advanceOperation(*op);
            emit addRequest(request);
            return;
        }
    }
    if (op->commitSeen) {
        // Queued behind a closed gate: the worker sends neither these nor a
        // poll until the gate opens, so the commit follows the last
        // acknowledgement at once.
        if (!change && code != CMD_SET_FLASH_WRITE_FLAG)
            op->reads.append(request);
        serialWork->addGatedRequest(op->id, request);
        return;
    }
    if (change) {
        OutstandingChange entry;
        entry.operation = op->id;
        entry.index = int(op->changes.size());
        entry.command = code;
        entry.request = request;
        op->changes.append(request);
        op->outcomes.append(ChangeOperation::Outcome::Pending);
        outstandingChanges.append(entry);
        startChangeWatch();
    } else {
        op->reads.append(request);
        ++op->readsUngated;
    }
    emit addRequest(request);
}

void MainWindow::startChangeWatch()
{
    if (changeWatch.isActive())
        return;
    changeWatch.setInterval(kWatchIntervalMs);
    changeWatch.start();
}

void MainWindow::changeRequestAnswered(quint8 code, bool accepted)
{
    resolveChange(code, accepted ? ChangeOperation::Outcome::Acknowledged : ChangeOperation::Outcome::Refused);
}

void MainWindow::changeRequestTimedOut(SSOI_CMD_t_m cmd)
{
    resolveChange(quint8(cmd), ChangeOperation::Outcome::Unanswered);
}

void MainWindow::resolveChange(quint8 code, ChangeOperation::Outcome outcome)
{
    if (!isChangeCommand(code))
        return;
    const auto at = std::find_if(outstandingChanges.begin(), outstandingChanges.end(),
                                 [code](const OutstandingChange &e) { return e.command == code; });
    if (at == outstandingChanges.end())
        return;
    const OutstandingChange entry = *at;
    outstandingChanges.erase(at);
    ChangeOperation *op = findOperation(entry.operation);
    if (!op)
        return;
    const bool failed = outcome != ChangeOperation::Outcome::Acknowledged;
    if (entry.undo) {
        op->undoOutcomes[entry.index] = outcome;
        const bool stepDone = op->outcomes.at(op->undoOf.at(entry.index)) == ChangeOperation::Outcome::Acknowledged;
        if (failed && stepDone && op->undoFailure.isEmpty())
            op->undoFailure = failureLine(*op, op->undo.at(entry.index), outcome == ChangeOperation::Outcome::Refused);
    } else {
        op->outcomes[entry.index] = outcome;
        if (failed && op->stage == ChangeOperation::Stage::Sending) {
            op->failure = failureLine(*op, op->changes.at(entry.index), outcome == ChangeOperation::Outcome::Refused);
            breakOffOperation(*op);
            return;
        }
    }
    advanceOperation(*op);
}

void MainWindow::breakOffOperation(ChangeOperation &op)
{
    op.stage = ChangeOperation::Stage::Draining;
    serialWork->withdrawGate(op.id);
    // What has not gone out yet stays off the line; the polls and the other
    // operations' requests keep their places.
    QList<QByteArray> queued;
    QList<int> changeAt;
    for (int i = 0; i < op.changes.size(); ++i) {
        if (op.outcomes.at(i) == ChangeOperation::Outcome::Pending) {
            queued.append(op.changes.at(i));
            changeAt.append(i);
        }
    }
    const int changeCount = int(queued.size());
    queued += op.reads.mid(0, op.readsUngated);
    const QList<bool> withdrawn = serialWork->withdrawRequests(queued);
    for (int k = changeCount - 1; k >= 0; --k) {
        if (!withdrawn.at(k))
            continue;
        op.outcomes[changeAt.at(k)] = ChangeOperation::Outcome::Withdrawn;
        const auto at
            = std::find_if(outstandingChanges.begin(), outstandingChanges.end(), [&](const OutstandingChange &e) {
                  return e.operation == op.id && !e.undo && e.index == changeAt.at(k);
              });
        if (at != outstandingChanges.end())
            outstandingChanges.erase(at);
    }
    advanceOperation(op);
}

void MainWindow::advanceOperation(ChangeOperation &op)
{
    switch (op.stage) {
    case ChangeOperation::Stage::Sending:
        if (!op.commitSeen || op.pending(op.outcomes))
            return;
        serialWork->openGate(op.id);
        op.stage = ChangeOperation::Stage::Done;
        awaitAnswer(AwaitedAnswer::Kind::Commit, op.commit, op.kind);
        if (!op.building)
            dropOperation(op.id);
        return;
    case ChangeOperation::Stage::Draining:
        if (op.pending(op.outcomes))
            return;
        if (op.kind == ChangeOperation::Kind::Register) {
            // Steps carried out are undone, the last first. An unanswered
            // step may have been carried out: its inverse goes too, and the
            // controller refuses it if the step was not.
            for (int i = int(op.changes.size()) - 1; i >= 0; --i) {
                const ChangeOperation::Outcome done = op.outcomes.at(i);
                if (done != ChangeOperation::Outcome::Acknowledged && done != ChangeOperation::Outcome::Unanswered)
                    continue;
                const QByteArray inverse = registerStepInverse(op.registerBefore, op.changes.at(i));
                if (inverse.isEmpty())
                    continue;
                OutstandingChange entry;
                entry.operation = op.id;
                entry.index = int(op.undo.size());
                entry.undo = true;
                entry.command = commandOf(inverse);
                entry.request = inverse;
                op.undo.append(inverse);
                op.undoOutcomes.append(ChangeOperation::Outcome::Pending);
                op.undoOf.append(i);
                outstandingChanges.append(entry);
            }
        }
        op.stage = ChangeOperation::Stage::Undoing;
        for (const QByteArray &r : qAsConst(op.undo))
            emit addRequest(r);
        if (!op.undo.isEmpty()) {
            startChangeWatch();
            return;
        }
        [[fallthrough]];
    case ChangeOperation::Stage::Undoing:
        if (op.pending(op.undoOutcomes))
            return;
        finishBrokenOperation(op);
        return;
    case ChangeOperation::Stage::Done:
        return;
    }
}

void MainWindow::finishBrokenOperation(ChangeOperation &op)
{
    op.stage = ChangeOperation::Stage::Done;
    // The read-backs the operation would have run, so that the windows show
    // what the controller holds now.
    QList<QByteArray> readBacks = op.reads;
    if (op.kind == ChangeOperation::Kind::Bindings) {
        for (int i = 0; i < op.changes.size(); ++i) {
            if (op.outcomes.at(i) != ChangeOperation::Outcome::Acknowledged)
                readBacks.append(shortRequest(CMD_GET_BINDING, byteAt(op.changes.at(i), 1), 0));
        }
    }
    // Nothing of the operation is left on the line: a read already waiting
    // reads the state it leaves.
    if (!op.cutByTeardown) {
        for (const QByteArray &r : qAsConst(readBacks))
            sendMissingRead(r);
    }

    QString text;
    if (op.kind == ChangeOperation::Kind::Upload) {
        // The working memory holds part of the file now.
        markStoredSettingsUnread();
        endUpload();
        if (!op.cutByTeardown)
            pollTimer.start();
        text
            = QStringLiteral("Не удалось загрузить настройки!\n%1\nСохранённая в контроллере конфигурация не изменена.")
                  .arg(op.failure);
    } else {
        text = QStringLiteral("Изменения применены не полностью и не сохранены в памяти контроллера.\n%1")
                   .arg(op.failure);
        if (!op.undoFailure.isEmpty())
            text += QStringLiteral("\nНе удалось вернуть реестр к прежнему виду. %1").arg(op.undoFailure);
    }
    if (!op.building)
        dropOperation(op.id);
    warnLater(text);
}

void MainWindow::dropOperation(quint64 id)
{
    for (int i = 0; i < changeOperations.size(); ++i) {
        if (changeOperations.at(i).id == id) {
            changeOperations.removeAt(i);
            break;
        }
    }
    // Entries still on the line stay, so that their answers are not taken
    // for another operation's; the watch lets them go.
}

bool MainWindow::uploadHoldsCommit() const
{
    return std::any_of(changeOperations.cbegin(), changeOperations.cend(), [](const ChangeOperation &op) {
        return op.kind == ChangeOperation::Kind::Upload && op.stage != ChangeOperation::Stage::Done;
    });
}

namespace {

// Marks the request that has left the queue; true once it went out long ago
// and nothing answered it: its answer was lost in a garbled frame.
template <typename Entry> bool lostOnTheLine(Entry &e, const SerialWork &work)
{
    if (!e.leftQueue && !work.isQueued(e.request)) {
        e.leftQueue = true;
        e.sinceLeft.start();
    }
    return e.leftQueue && e.sinceLeft.hasExpired(kChangeLostMs);
}

} // namespace

void MainWindow::watchOutstandingChanges()
{
    if (outstandingChanges.isEmpty() && awaitedAnswers.isEmpty()) {
        changeWatch.stop();
        return;
    }
    for (OutstandingChange &e : outstandingChanges)
        lostOnTheLine(e, *serialWork);
    for (AwaitedAnswer &e : awaitedAnswers)
        lostOnTheLine(e, *serialWork);
    if (!outstandingChanges.isEmpty() && lostOnTheLine(outstandingChanges.first(), *serialWork))
        resolveChange(outstandingChanges.first().command, ChangeOperation::Outcome::Unanswered);
    if (!awaitedAnswers.isEmpty() && lostOnTheLine(awaitedAnswers.first(), *serialWork)) {
        const AwaitedAnswer lost = awaitedAnswers.takeFirst();
        if (lost.kind == AwaitedAnswer::Kind::Service)
            serviceAnswerLost(SSOI_CMD_t_m(lost.command));
        else
            awaitedAnswerFailed(lost, QString(), false);
    }
}

void MainWindow::stallUploadChange()
{
    for (const OutstandingChange &e : qAsConst(outstandingChanges)) {
        const ChangeOperation *op = findOperation(e.operation);
        if (op && op->kind == ChangeOperation::Kind::Upload && !e.undo) {
            resolveChange(e.command, ChangeOperation::Outcome::Unanswered);
            return;
        }
    }
}

void MainWindow::tearDownChangeOperations()
{
    outstandingChanges.clear();
    changeWatch.stop();
    // A commit or a mode change still unanswered; the upload tells its own end.
    QList<AwaitedAnswer> awaited;
    std::swap(awaited, awaitedAnswers);
    for (const AwaitedAnswer &a : qAsConst(awaited)) {
        if (a.kind == AwaitedAnswer::Kind::ModeChange
            || (a.kind == AwaitedAnswer::Kind::Commit && a.operation != ChangeOperation::Kind::Upload))
            awaitedAnswerFailed(a, kCut, false);
    }
    QList<ChangeOperation> ended;
    std::swap(ended, changeOperations);
    for (ChangeOperation &op : ended) {
        if (op.stage == ChangeOperation::Stage::Done)
            continue;
        op.cutByTeardown = true;
        op.building = false;
        if (op.failure.isEmpty())
            op.failure = kCut;
        else if (op.stage == ChangeOperation::Stage::Undoing && op.undoFailure.isEmpty()) {
            // An inverse of an acknowledged step still on the line.
            for (int k = 0; k < op.undo.size(); ++k) {
                if (op.undoOutcomes.at(k) == ChangeOperation::Outcome::Pending
                    && op.outcomes.at(op.undoOf.at(k)) == ChangeOperation::Outcome::Acknowledged)
                    op.undoFailure = kCut;
            }
        }
        finishBrokenOperation(op);
    }
    // No editor outlives its connection.
    listSerialNum.close();
}

namespace {

// Takes the oldest entry that `match` accepts off the list.
template <typename Match> bool takeAwaited(QList<AwaitedAnswer> &list, Match match, AwaitedAnswer *taken)
{
    const auto at = std::find_if(list.begin(), list.end(), match);
    if (at == list.end())
        return false;
    *taken = *at;
    list.erase(at);
    return true;
}

} // namespace

void MainWindow::awaitAnswer(AwaitedAnswer::Kind kind, const QByteArray &request, ChangeOperation::Kind operation)
{
    AwaitedAnswer a;
    a.kind = kind;
    a.operation = operation;
    a.command = commandOf(request);
    a.request = request;
    awaitedAnswers.append(a);
    startChangeWatch();
}

void MainWindow::awaitedAnswerCame(quint8 code, bool accepted)
{
    AwaitedAnswer a;
    if (takeAwaited(
            awaitedAnswers, [code](const AwaitedAnswer &e) { return e.command == code; }, &a)
        && !accepted)
        awaitedAnswerFailed(a, QString(), true);
}

void MainWindow::awaitedAnswerTimedOut(SSOI_CMD_t_m cmd)
{
    AwaitedAnswer a;
    if (takeAwaited(
            awaitedAnswers, [cmd](const AwaitedAnswer &e) { return e.command == quint8(cmd); }, &a))
        awaitedAnswerFailed(a, QString(), false);
}

bool MainWindow::takeAwaitedUploadCommit(AwaitedAnswer *commit)
{
    return takeAwaited(
        awaitedAnswers,
        [](const AwaitedAnswer &e) {
            return e.kind == AwaitedAnswer::Kind::Commit && e.operation == ChangeOperation::Kind::Upload;
        },
        commit);
}

// reason: the line that says why; empty for the controller's own refusal or silence.
void MainWindow::awaitedAnswerFailed(const AwaitedAnswer &awaited, const QString &reason, bool refused)
{
    // Told by command where its refusal or timeout is handled.
    if (awaited.kind == AwaitedAnswer::Kind::Service)
        return;
    if (awaited.kind == AwaitedAnswer::Kind::ModeChange) {
        const QString why = !reason.isEmpty() ? reason
            : refused ? QStringLiteral("Контроллер отклонил запрос: группа %1.").arg(byteAt(awaited.request, 1))
                      : QStringLiteral("Контроллер не ответил на запрос: группа %1.").arg(byteAt(awaited.request, 1));
        warnLater(QStringLiteral("Режим работы группы не изменён.\n") + why);
        return;
    }
    // The working memory holds the change either way: what is shown is read again.
    markStoredSettingsUnread();
    const QString why = !reason.isEmpty() ? reason
        : refused ? QStringLiteral("Контроллер отклонил запрос сохранения.")
                  : QStringLiteral("Контроллер не ответил на запрос сохранения.");
    if (awaited.operation == ChangeOperation::Kind::Upload) {
        failUploadCommit(why, refused);
        return;
    }
    warnLater((refused ? QStringLiteral("Изменения применены, но не сохранены в памяти контроллера.\n")
                       : QStringLiteral("Изменения применены, но их сохранение в памяти контроллера не "
                                        "подтверждено.\n"))
              + why);
}

void MainWindow::takeModeRequest(const QByteArray &request)
{
    if (commandOf(request) == CMD_SET_GROUP_LIGHT)
        awaitAnswer(AwaitedAnswer::Kind::ModeChange, request);
    emit addRequest(request);
}

void MainWindow::sendServiceRequest(int command, int a, int b)
{
    const QByteArray request = shortRequest(command, a, b);
    awaitAnswer(AwaitedAnswer::Kind::Service, request);
    emit addRequest(request);
}

void MainWindow::requestRefused(quint8 code)
{
    changeRequestAnswered(code, false);
    awaitedAnswerCame(code, false);
    switch (code) {
    case CMD_RESET:
        restartFailed();
        break;
    case CMD_ERASE_MEM:
        eraseRefused();
        break;
    case CMD_SET_BAUDRATE:
        rateChangeRefused();
        break;
    default:
        break;
    }
    uploadRequestFailed(SSOI_CMD_t_m(code));
}

void MainWindow::warnLater(const QString &text)
{
    QTimer::singleShot(0, this, [this, text] { QMessageBox::warning(this, QStringLiteral("Ошибка"), text); });
}
