// The computer list's commands in job mode: status reset, the current
// status dialog, remote requests and Wake.
#include "views/ZQListView.h"

#include "base/Prompt.h"
#include "base/SettingsStore.h"
#include "dialogs/CurrentStatusDlg.h"
#include "dialogs/PasswordDialogs.h"
#include "dialogs/RemoteCommandDlg.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/JobViewCommands.h"
#include "queue/QueueDirectoryLock.h"
#include "remote/ConsolePassword.h"
#include "remote/JobTargets.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "remote/RemoteProcedures.h"
#include "remote/RemoteTransport.h"
#include "views/WakeCommand.h"

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

namespace obrix {

namespace {

// The wait cursor stays up during a remote request but not over its dialogs.
class CursorFreePassword final : public PasswordCheck {
public:
    // Holds only a reference, so the wrapped check must outlive this object; remoteCommand
    // declares it first for that reason.
    explicit CursorFreePassword(PasswordCheck& inner) : m_inner(inner) {}
    // Qt keeps override cursors on a stack. This pops the one wait cursor that remoteCommand
    // pushed, and pushes another once the dialog is done, so the depth is the same on return and
    // remoteCommand's own restore still balances. It must therefore be called only while that
    // cursor is up.
    bool ask() override {
        QApplication::restoreOverrideCursor();
        const bool ok = m_inner.ask();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return ok;
    }
    std::shared_ptr<RequestSigner> signer() const override { return m_inner.signer(); }

private:
    PasswordCheck& m_inner;
};

// Does for the command line dialog what CursorFreePassword does for the password: one pop before,
// one push after, whether or not a line was chosen.
class CursorFreeCommandLine final : public CommandLinePrompt {
public:
    explicit CursorFreeCommandLine(CommandLinePrompt& inner) : m_inner(inner) {}
    std::optional<std::string> chooseCommandLine() override {
        QApplication::restoreOverrideCursor();
        auto line = m_inner.chooseCommandLine();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return line;
    }

private:
    CommandLinePrompt& m_inner;
};

} // namespace

void CZQListView::clearStatus() {
    if (!isJobMode())
        return;
    CJobQueue* q = jobQueue();
    if (!q)
        return;
    // The queue directory lock first, then the job queue lock.
    QueueDirectoryLock dirLock(q->dataDir());
    auto lock = lockQueue();
    CJob* job = shownJob();
    if (!job)
        return;
    // The same computers in three forms: uids for the reset of the job, row numbers for the
    // redraw, and pointers for placing the rows again.
    std::vector<int> rows;
    std::vector<Uid> uids;
    std::vector<CComputer*> cleared;
    for (int row : selectedRows()) {
        CComputer* c = rowComputer(row);
        // Membership is checked before the computer is read: a row holds a bare pointer, which
        // counts only while the job's set still lists it.
        if (!c || !isListed(job->set, c))
            continue;
        rows.push_back(row);
        uids.push_back(c->uid);
        cleared.push_back(c);
    }
    // The job file as it is now is reset for these computers only; a failed
    // write is not reported.
    ClearComputerStatus(*q, *job, uids);
    // The row numbers hold only until computersChanged, which may move rows, so the redraw comes
    // before it.
    for (int row : rows)
        RedrawRow(row);
    // Re-placed with the set collection lock first, as everywhere.
    lock.unlock();
    computersChanged(cleared);
}

void CZQListView::showCurrentStatus() {
    CComputer* computer = nullptr;
    CJob* job = nullptr;
    {
        auto lock = lockQueue();
        job = shownJob();
        const auto computers = selectedComputers();
        // The dialog shows a single computer; with none or several selected nothing opens.
        if (!job || computers.size() != 1)
            return;
        computer = computers.front();
    }
    CJobQueue* q = jobQueue();
    Prompt& prompt = userPrompt();
    CStatusDlg dialog(computer, &job->set, job, q, m_services.poller, prompt, window());
    dialog.show();
}

// Appends to both lists under the queue lock. A computer without a known address goes into
// selected only: with three selected and one lacking an address, selected gains three uids and two
// targets are added. Without a shown job both stay as they were.
void CZQListView::collectRemoteTargets(std::vector<Uid>& selected, RemoteTargetList& targets) {
    // The entries are copied while the poller cannot change them; the
    // request itself runs without the lock.
    auto lock = lockQueue();
    CJob* job = shownJob();
    if (!job)
        return;
    const JobTargetSource source(*job);
    for (CComputer* c : selectedComputers()) {
        selected.push_back(c->uid);
        if (auto t = source.targetFor(c->uid))
            targets.add(*t);
    }
}

// A factory from the services takes precedence; only the console's own password fills in error.
std::unique_ptr<ConsolePassword> CZQListView::openRemotePassword(std::string& error) const {
    if (m_services.consolePassword)
        return m_services.consolePassword();
    return openConsolePassword(runningProgramFile(), PasswordArea::ofProgram(),
                               defaultHelperProgram(), &error);
}

// The result refers either to the services' transport, leaving own untouched, or to the object now
// held by own, so the caller must keep own alive as long as it uses the reference.
RemoteTransport& CZQListView::remoteTransport(std::unique_ptr<RemoteTransport>& own) const {
    if (m_services.transport)
        return *m_services.transport;
    own = std::make_unique<UdpRemoteTransport>(
        m_services.settings ? UdpRemoteTransport::portFromSettings(*m_services.settings)
                            : UdpRemoteTransport::kDefaultPort);
    return *own;
}

// Runs a command line on the selected computers when execute is true, else reboots them. The wait
// cursor is pushed once here, and each way out after that must pop it once.
void CZQListView::remoteCommand(bool execute) {
    if (!isJobMode())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<Uid> selected;
    RemoteTargetList targets;
    collectRemoteTargets(selected, targets);
    Prompt& prompt = userPrompt();
    std::string passwordError;
    const std::unique_ptr<ConsolePassword> consolePassword = openRemotePassword(passwordError);
    if (!consolePassword) {
        QApplication::restoreOverrideCursor();
        prompt.message(passwordError, Prompt::Icon::Error);
        return;
    }
    DialogPasswordCheck dialogCheck(*consolePassword, prompt, window());
    CursorFreePassword password(dialogCheck);
    // Declared ahead of the context, so that a transport made here is destroyed after the context
    // that uses it.
    std::unique_ptr<RemoteTransport> ownTransport;
    RemoteRequestCounts counts;
    RemoteRequestContext context{targets, password, remoteTransport(ownTransport),
                                 m_services.pause ? m_services.pause : realRemotePause};
    // The request fills these in; the skipped count is read after it returns.
    context.counts = &counts;
    // The result is not reported; the computers left out for want of an
    // address are.
    RemoteRequestResult result;
    if (execute) {
        // Stands in when there is no settings service; what the dialog stores in it is gone at the
        // end of this block.
        MemorySettingsStore scratch;
        SettingsStore& settings = m_services.settings ? *m_services.settings : scratch;
        DialogCommandLinePrompt dialogPrompt(settings, window());
        CursorFreeCommandLine commandPrompt(dialogPrompt);
        result = runExecuteRequest(selected, context, commandPrompt);
    } else {
        result = runRebootRequest(selected, context);
    }
    // Popped before the message below, so that the message box does not appear under the wait
    // cursor.
    QApplication::restoreOverrideCursor();
    if (result != RemoteRequestResult::Cancelled && counts.skipped > 0)
        prompt.message(remoteSkippedText(counts.skipped), Prompt::Icon::Information);
}

void CZQListView::wakeComputers() {
    if (!isJobMode())
        return;
    CJobQueue* q = jobQueue();
    CJob* job = nullptr;
    std::vector<Uid> chosen;
    {
        auto lock = lockQueue();
        job = shownJob();
        if (!job)
            return;
        // The selected computers; with none selected, every computer of the job.
        for (CComputer* c : selectedComputers())
            chosen.push_back(c->uid);
    }
    Prompt& prompt = userPrompt();
    // Runs after the queue lock is released. The transport and pause are handed over as they are,
    // even when unset, unlike in remoteCommand, which fills in defaults itself.
    runWakeCommand(q, job, chosen, m_services.wakeTransport, m_services.pause, prompt);
}

} // namespace obrix
