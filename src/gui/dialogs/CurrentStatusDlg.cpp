/*
 * Shows the progress of one computer's job and lets the user request its abort. The poller calls
 * back on its own thread; the callback queues refresh() to the GUI thread, which reads the job's
 * data under the queue's mutex and then updates the bars. The dialog holds raw pointers to data
 * that can leave the queue, so refresh() and abortJob() take that mutex and ask stillThere()
 * before they follow them. Closing the dialog through done() or destroying it ends the
 * registration with the poller.
 */
#include "dialogs/CurrentStatusDlg.h"

#include "resources/ControlHelp.h"

#include "resources/TextConversion.h"

#include "app/StatusPollerControl.h"
#include "base/Prompt.h"
#include "image/ContentType.h"
#include "model/Set.h"
#include "monitor/StatusFiles.h"
#include "queue/JobQueue.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace obrix {

namespace {

const char* const kCaption = "Current Obrix Status";

QLabel* valueLabel(QWidget* parent, int id) {
    auto* l = new QLabel(parent);
    l->setObjectName(res::idName(id));
    l->setMinimumWidth(140);
    return l;
}

QProgressBar* bar(QWidget* parent, int id) {
    auto* b = new QProgressBar(parent);
    b->setObjectName(res::idName(id));
    b->setRange(0, 100);
    b->setValue(0);
    b->setTextVisible(false);
    return b;
}

bool fileExists(const std::string& path) {
    if (path.empty())
        return false;
    // The error_code overload reports errors without throwing; a path that cannot be examined
    // counts as missing.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

CStatusDlg::CStatusDlg(CComputer* computer, CSet* set, CJob* job, CJobQueue* queue,
                       StatusPollerControl* poller, Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_computer(computer), m_set(set), m_job(job), m_queue(queue),
      m_poller(poller), m_prompt(prompt), m_caption(QString::fromLatin1(kCaption)) {
    setObjectName(res::idName(res::IDD_CURRENT_STATUS));
    setWindowTitle(m_caption);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    auto* part = new QGroupBox(QStringLiteral("Current Partition"), this);
    m_number = valueLabel(part, res::IDC_STAT_PART_NUMBER);
    m_type = valueLabel(part, res::IDC_STAT_PART_TYPE);
    m_size = valueLabel(part, res::IDC_STAT_PART_SIZE);
    m_partBar = bar(part, res::IDC_STAT_PART_BAR);
    m_partText = valueLabel(part, res::IDC_STAT_PART_TEXT);
    auto* partForm = new QGridLayout(part);
    partForm->addWidget(new QLabel(QStringLiteral("Number:"), part), 0, 0);
    partForm->addWidget(m_number, 0, 1, 1, 2);
    partForm->addWidget(new QLabel(QStringLiteral("Type:"), part), 1, 0);
    partForm->addWidget(m_type, 1, 1, 1, 2);
    partForm->addWidget(new QLabel(QStringLiteral("Size:"), part), 2, 0);
    partForm->addWidget(m_size, 2, 1, 1, 2);
    partForm->addWidget(new QLabel(QStringLiteral("% Complete:"), part), 3, 0);
    partForm->addWidget(m_partBar, 3, 1);
    partForm->addWidget(m_partText, 3, 2);

    auto* overall = new QGroupBox(QStringLiteral("Overall Statistics"), this);
    m_totalBar = bar(overall, res::IDC_STAT_TOTAL_BAR);
    m_totalText = valueLabel(overall, res::IDC_STAT_TOTAL_TEXT);
    auto* overallRow = new QHBoxLayout(overall);
    overallRow->addWidget(new QLabel(QStringLiteral("% Complete:"), overall));
    overallRow->addWidget(m_totalBar, 1);
    overallRow->addWidget(m_totalText);

    auto* perf = new QGroupBox(QStringLiteral("Performance Statistics"), this);
    m_speedBar = bar(perf, res::IDC_STAT_SPEED_BAR);
    m_speedText = valueLabel(perf, res::IDC_STAT_SPEED_TEXT);
    // The bandwidth limit is part of the dialog but not offered.
    auto* limit = new QCheckBox(QStringLiteral("Limit to:"), perf);
    limit->setObjectName(res::idName(res::IDC_STAT_LIMIT_CHECK));
    limit->hide();
    auto* limitEdit = new QLineEdit(perf);
    limitEdit->setObjectName(res::idName(res::IDC_STAT_LIMIT_EDIT));
    limitEdit->hide();
    auto* perfRow = new QHBoxLayout(perf);
    perfRow->addWidget(new QLabel(QStringLiteral("Throughput:"), perf));
    perfRow->addWidget(m_speedBar, 1);
    perfRow->addWidget(m_speedText);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(res::idName(res::IDOK));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(res::idName(res::IDCANCEL));
    m_abort = new QPushButton(QStringLiteral("&Abort"), this);
    m_abort->setObjectName(res::idName(res::IDC_STAT_ABORT));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_abort, &QPushButton::clicked, this, &CStatusDlg::abortJob);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addSpacing(12);
    buttons->addWidget(m_abort);
    buttons->addStretch(1);

    auto* groups = new QVBoxLayout;
    groups->addWidget(part);
    groups->addWidget(overall);
    groups->addWidget(perf);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);
    res::applyControlHelp(this, res::IDD_CURRENT_STATUS);

    if (m_poller) {
        // The callback carries a QPointer because a queued refresh can run after the dialog is
        // destroyed. It is posted to qApp, which does not depend on the dialog's lifetime, and the
        // pointer is tested on the GUI thread, where the dialog lives.
        QPointer<CStatusDlg> self(this);
        // Runs on the poller's thread: post the refresh to this dialog's.
        m_registered = m_poller->registerWindow(this, [self] {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self)
                        self->refresh();
                },
                Qt::QueuedConnection);
        });
    }
    refresh();
}

CStatusDlg::~CStatusDlg() { unregister(); }

// Hides QWidget::show: this one runs the dialog modally and returns its result code. Without a
// computer or a set it returns Rejected at once.
int CStatusDlg::show() {
    if (!m_computer || !m_set)
        return Rejected;
    return exec();
}

// Callers hold the queue's mutex when there is a queue, so that the answer stays true while they
// use the pointers.
bool CStatusDlg::stillThere() const {
    if (!m_computer || !m_set)
        return false;
    // The order matters: m_job is dereferenced only after the queue has confirmed that it still
    // holds it, and the set is searched only after it proved to be the job's own. Without a queue
    // or a job there is nothing to check against, and the caller must keep the computer and the
    // set alive.
    if (m_queue && m_job)
        return m_queue->contains(m_job) && &m_job->set == m_set &&
               m_set->lstComputers.contains(m_computer);
    return true;
}

void CStatusDlg::refresh() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::unique_lock<std::recursive_mutex> lock;
    if (m_queue)
        lock = std::unique_lock(m_queue->mutex());
    if (!stillThere()) {
        // The job has left the queue: nothing of it is left to show or abort.
        m_abort->setEnabled(false);
        QApplication::restoreOverrideCursor();
        return;
    }
    // ms refers into the computer's data, so it may be used only while the lock is held.
    const CMasterStatus& ms = m_computer->masterStatus();
    const CPartitionEntry* entry = nullptr;
    for (const CPartitionEntry& p : m_set->imgBase.lstPartitions)
        if (p.nPartNum == ms.nPart) {
            entry = &p;
            break;
        }
    // Part number 0 gives an empty field. A number that matches no partition of the set is still
    // shown, but type and size are cleared.
    m_number->setText(ms.nPart == 0 ? QString() : QString::number(ms.nPart));
    if (entry) {
        m_type->setText(fromRecordText(formatTypeText(entry->szType.view(), entry->bSystemID)));
        if (entry->bByPercent)
            m_size->setText(QStringLiteral("%1% of total drive space").arg(entry->nPercent));
        else
            m_size->setText(fromRecordText(formatSizeMB(std::uint16_t(std::max<int>(0, entry->nNewSize)))));
    } else {
        m_type->clear();
        m_size->clear();
    }
    int total = 0;
    int partPct = 0;
    int speed = 0;
    // The master status figures count only while its file exists. Otherwise both percentages fall
    // back to the computer's own status: with pctComplete 40 they both show 40%, and the speed
    // shows 0 Mbps.
    if (fileExists(ms.szPath)) {
        total = ms.pctTotComplete;
        partPct = ms.pctPartComplete;
        speed = ms.nBcastSpeed;
    } else {
        total = partPct = m_computer->status.pctComplete;
    }
    // Released before the bars are updated and painted; from here on only the three copied numbers
    // are used.
    lock = {};
    // A bar cannot go past its range; a wild figure from a file shows full.
    m_totalBar->setValue(std::min(total, 100));
    // The label keeps the uncapped figure: a total of 130 fills the bar but reads 130%.
    m_totalText->setText(QStringLiteral("%1%").arg(total));
    m_partBar->setValue(std::min(partPct, 100));
    m_partText->setText(QStringLiteral("%1%").arg(partPct));
    m_speedBar->setValue(std::min(speed < 10 ? speed * 10 : speed, 100));
    m_speedText->setText(QStringLiteral("%1 Mbps").arg(speed));
    repaint();
    QApplication::restoreOverrideCursor();
}

void CStatusDlg::abortJob() {
    // Asked before the mutex is taken, so the queue is not blocked while the user decides. The job
    // may leave the queue in the meantime, which is why stillThere() is asked only after the
    // answer.
    if (m_prompt.ask(kAbortQuestion, Prompt::Buttons::YesNo, Prompt::Icon::Question) !=
        Prompt::Answer::Yes)
        return;
    bool written = false;
    {
        std::unique_lock<std::recursive_mutex> lock;
        if (m_queue)
            lock = std::unique_lock(m_queue->mutex());
        if (stillThere())
            written = RequestAbort(*m_computer, m_queue ? m_queue->dataDir()
                                                        : std::filesystem::path());
    }
    // No request was written, so the title and the button stay as they are.
    if (!written)
        return;
    setWindowTitle(windowTitle() + QStringLiteral(" - Aborted"));
    m_abort->setEnabled(false);
}

// Clearing m_registered lets done() and later the destructor both call this, with only the first
// call reaching the poller.
void CStatusDlg::unregister() {
    if (m_registered && m_poller)
        m_poller->unregisterWindow(this);
    m_registered = false;
}

// accept() and reject() both end here, so either way of closing drops the registration before the
// dialog is hidden.
void CStatusDlg::done(int result) {
    unregister();
    QDialog::done(result);
}

} // namespace obrix
