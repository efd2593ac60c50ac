/*
 * Supplies the objects the console's dialogs need and builds each dialog on them. The factory owns
 * these inputs and hands out references and pointers to them, so it must outlive its dialogs. The
 * two costly inputs, a set loaded from an image file and a queued job with a status file, are made
 * on first use and then kept for later calls.
 */
#include "DialogFixtures.h"

#include "SetSheetFixtures.h"

#include "app/MessageBoxPrompt.h"
#include "image/ImagePlanning.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "remote/PasswordArea.h"

namespace obrix::test {

MemoryAliases::MemoryAliases(std::vector<std::string> texts)
    : m_texts(texts.begin(), texts.end()) {}

std::vector<AliasStore::Entry> MemoryAliases::entries() const {
    std::vector<Entry> out;
    // A handle is the address of the string inside the list. The cast is needed because handles
    // are not const, while this method is.
    for (const auto& t : m_texts)
        out.push_back(const_cast<std::string*>(&t));
    return out;
}

// Only an exact match counts as a duplicate, so names that differ in case can stand side by side.
AliasStore::Entry MemoryAliases::add(const std::string& t) {
    if (find(t))
        return nullptr;
    m_texts.push_back(t);
    return &m_texts.back();
}

bool MemoryAliases::remove(Entry e) {
    // Compares addresses and never reads through the handle, so an unknown one just gives false.
    // Erasing a list node leaves the other handles valid.
    for (auto it = m_texts.begin(); it != m_texts.end(); ++it)
        if (&*it == e) {
            m_texts.erase(it);
            return true;
        }
    return false;
}

AliasStore::Entry MemoryAliases::find(const std::string& t) const {
    for (const auto& s : m_texts)
        if (s == t)
            return const_cast<std::string*>(&s);
    return nullptr;
}

SetWithImage::SetWithImage() {
    set.szName.assign("Lab");
    // The image has to be on disk, and its path in the set, before LoadFromImage can read it.
    set.imgBase.szPath.assign(writeSmallImage(dir, "lab.img"));
    LoadFromImage(set.imgBase, true);
}

ReportingMasterJob::ReportingMasterJob() {
    CSet set;
    set.lstComputers.append(std::make_unique<CComputer>());
    auto j = std::make_unique<CJob>(set);
    // Taken before append is given the pointer, so that `job` does not depend on what append
    // leaves in it.
    job = j.get();
    queue.append(j);
    // Points into the job's own set. The local set ends with this constructor and must not be
    // referred to.
    master = &job->set.lstComputers[0];
    master->status.bSlave = 0;
    master->status.fStatus = 7;
    CMasterStatus& ms = master->masterStatus();
    // The two ids tie the status file to this computer and this job.
    ms.uidMaster = master->uid;
    ms.uidJob = job->uid;
    ms.szPath = (dir / "jobqueue" / "master.zst").string();
    ms.nPart = 1;
    written = ms.writeFile(dir.path());
}

DialogFactory::DialogFactory() : m_noPassword(PasswordArea(noPasswordPattern())) {
    m_computer.szName.assign("PC01");
}

std::unique_ptr<CAboutDlg> DialogFactory::about() {
    return std::make_unique<CAboutDlg>();
}

std::unique_ptr<CAliasEditDlg> DialogFactory::aliasEdit() {
    return std::make_unique<CAliasEditDlg>(CAliasEditDlg::Mode::Add, QString());
}

std::unique_ptr<CAliasDlg> DialogFactory::aliasWindow(bool pickMode) {
    return std::make_unique<CAliasDlg>(aliases, settings, nullptr, pickMode);
}

std::unique_ptr<CPasswordDlg> DialogFactory::password() {
    return std::make_unique<CPasswordDlg>(m_noPassword, consolePrompt());
}

std::unique_ptr<CChangePasswordDlg> DialogFactory::changePassword() {
    return std::make_unique<CChangePasswordDlg>(false, consolePrompt());
}

std::unique_ptr<CComputerPropDlg> DialogFactory::computerProperties() {
    return std::make_unique<CComputerPropDlg>(m_computer, false, &aliases, consolePrompt());
}

std::unique_ptr<CExecuteCommandDlg> DialogFactory::executeCommand() {
    return std::make_unique<CExecuteCommandDlg>(settings);
}

std::unique_ptr<CStatusDlg> DialogFactory::currentStatus(QWidget* parent) {
    if (!m_masterJob)
        m_masterJob = std::make_unique<ReportingMasterJob>();
    // The fixture is kept even when writing failed, so later calls return null too and do not try
    // again.
    if (!m_masterJob->written)
        return nullptr;
    ReportingMasterJob& m = *m_masterJob;
    return std::make_unique<CStatusDlg>(m.master, &m.job->set, m.job, &m.queue, &m.poller,
                                        consolePrompt(), parent);
}

// The image dialogs share this one set, so a change one of them makes to it is there for the
// dialogs built later.
SetWithImage& DialogFactory::imageSet() {
    if (!m_set)
        m_set = std::make_unique<SetWithImage>();
    return *m_set;
}

std::unique_ptr<CSetPropSheet> DialogFactory::setSheet(QWidget* parent) {
    SetWithImage& s = imageSet();
    return std::make_unique<CSetPropSheet>(s.set, s.lock, SetSheetPage::All, parent);
}

std::unique_ptr<CDnsWinsDlg> DialogFactory::dnsWins() {
    SetWithImage& s = imageSet();
    return std::make_unique<CDnsWinsDlg>(s.set, s.lock, false, consolePrompt());
}

std::unique_ptr<CImageSelectionDlg> DialogFactory::imageSelection() {
    return std::make_unique<CImageSelectionDlg>(imageSet().set.imgBase, false, consolePrompt());
}

std::unique_ptr<CSetWizPSheet> DialogFactory::wizard(QWidget* parent) {
    // Works on the empty set but borrows the image set's lock, so the first call writes the image
    // file as well.
    return std::make_unique<CSetWizPSheet>(m_freshSet, imageSet().lock, consolePrompt(), parent);
}

} // namespace obrix::test
