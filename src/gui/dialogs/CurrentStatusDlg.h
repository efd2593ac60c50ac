#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace obrix {

class CJob;
class CJobQueue;
class CSet;
class Prompt;
class StatusPollerControl;
struct CComputer;

// Dialog 113, "Current Obrix Status": for the master computer of a running
// job, the partition being sent, the progress of that partition and of the
// whole job, the throughput, and the Abort request. The figures are the
// master status copy the poller keeps in the computer's entry; the dialog
// rereads them on every notification of the poller.
class CStatusDlg final : public QDialog {
    Q_OBJECT
public:
    // `job` is the job whose set copy holds `computer`; the dialog checks,
    // under the job queue lock, that both are still there before it reads
    // them, as the poller may drop the job while the dialog is open.
    CStatusDlg(CComputer* computer, CSet* set, CJob* job, CJobQueue* queue,
               StatusPollerControl* poller, Prompt& prompt, QWidget* parent = nullptr);
    ~CStatusDlg() override;

    // Cancel at once without a computer or a set; otherwise runs the dialog.
    int show();

    void refresh();
    void abortJob();
    void done(int result) override;

    QPushButton* abortButton() const { return m_abort; }

private:
    // The computer and set when they may be read; call with the queue lock.
    bool stillThere() const;
    void unregister();

    CComputer* m_computer;
    CSet* m_set;
    CJob* m_job;
    CJobQueue* m_queue;
    StatusPollerControl* m_poller;
    Prompt& m_prompt;
    bool m_registered = false;
    QString m_caption;

    QLabel* m_number;
    QLabel* m_type;
    QLabel* m_size;
    QProgressBar* m_partBar;
    QLabel* m_partText;
    QProgressBar* m_totalBar;
    QLabel* m_totalText;
    QProgressBar* m_speedBar;
    QLabel* m_speedText;
    QPushButton* m_abort;
};

} // namespace obrix
