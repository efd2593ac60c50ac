// The computer list's commands in set mode: new computers and aliases.
#include "views/ZQListView.h"

#include "aliases/AliasList.h"
#include "app/StatusPollerControl.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/CoreAliasStore.h"
#include "model/Set.h"
#include "resources/ResourceIds.h"

#include <QAction>
#include <QMenu>

#include <string>
#include <vector>

namespace obrix {

// The lock taken here lasts until the function returns, so it covers the prompt, the refill and
// the selection.
void CZQListView::newComputer() {
    if (!isSetMode())
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    Prompt& prompt = userPrompt();
    if (!set->AddComputer(&prompt))
        return;
    // The fill sorts the set, so the new computer is taken before it.
    CComputer* added = set->lstComputers.at(set->lstComputers.size() - 1);
    FillRows(true);
    // SelectItem finds the row by this data pointer and selects nothing when it is absent, so the
    // fill has to come first.
    CZVListItem item;
    item.SetType(ITEM_COMPUTER);
    item.SetData(added);
    SelectItem(item);
}

void CZQListView::autoAssignAliases() {
    if (!isSetMode())
        return;
    {
        // The braces end the lock before the poller is told and the list refreshed; a return
        // inside them skips both.
        auto lock = lockSets();
        CSet* set = shownSet();
        // The cast gives null for a null store as well as for a store of another type, and the
        // command then changes nothing.
        auto* core = dynamic_cast<CoreAliasStore*>(m_services.aliases);
        if (!set || !core)
            return;
        AutoAssignAliases(*set, core->list());
    }
    if (m_services.poller)
        m_services.poller->forgetKnownFiles();
    Refresh(true);
}

void CZQListView::clearAliases() {
    if (!isSetMode())
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    const std::vector<CComputer*> computers = selectedComputers();
    for (CComputer* c : computers) {
        c->szAlias.clear();
        RedrawRow(FindRow(c));
    }
    set->bModified = 1;
    computersChanged(computers);
}

// The dialog runs before the lock is taken, so the sets are not locked while the user chooses. The
// set and the selection are read afterwards and are those of that later moment.
void CZQListView::pickAliases() {
    if (!isSetMode() || !m_services.aliases || !m_services.settings)
        return;
    CAliasDlg dialog(*m_services.aliases, *m_services.settings, m_services.prompt, true, window());
    if (dialog.exec() != QDialog::Accepted || dialog.result().isEmpty())
        return;
    std::vector<std::string> chosen;
    for (const QString& a : dialog.result())
        chosen.push_back(a.toLatin1().toStdString());
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    const std::vector<CComputer*> computers = selectedComputers();
    AssignPickedAliases(*set, computers, chosen);
    for (int row : selectedRows())
        RedrawRow(row);
    computersChanged(computers);
}

void CZQListView::assignAliasEntry(int id) {
    if (!isSetMode() || !m_contextMenu)
        return;
    // The menu entry is found by the object name made from its command id, and the alias travels
    // in the entry's data.
    QAction* entry = m_contextMenu->findChild<QAction*>(res::idName(id));
    if (!entry)
        return;
    {
        auto lock = lockSets();
        CSet* set = shownSet();
        const int row = GetSelectedRow();
        CComputer* c = rowComputer(row);
        // The row only holds a pointer, so the computer must still be listed in the set before its
        // alias is written.
        if (!set || !c || !isListed(*set, c))
            return;
        c->szAlias.assign(entry->data().toString().toLatin1().toStdString());
        set->bModified = 1;
        if (m_services.poller)
            m_services.poller->forgetKnownFiles();
        RedrawRow(row);
        computersChanged({c});
    }
}

} // namespace obrix
