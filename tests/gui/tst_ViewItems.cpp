// View items and the document's broadcast between views.
#include "views/PaneViews.h"
#include "views/ViewBroadcast.h"
#include "views/ZVViewItem.h"

#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "support/TempDir.h"

#include <QtTest>

using namespace obrix;

namespace {

// One delivery. The views append to one shared log, so the vector's order is the order in which
// their handlers ran; data is null when the broadcast carried no item.
struct Received {
    DocumentObserver* receiver;
    DocumentObserver* sender;
    int hint;
    void* data;
};

// Records what reaches it; may broadcast again from inside its handler.
class RecordingView final : public DocumentObserver {
public:
    RecordingView(ViewBroadcast& doc, std::vector<Received>& log) : m_doc(doc), m_log(log) {}
    void onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) override {
        m_log.push_back({this, sender, hint, item ? item->data : nullptr});
        if (rebroadcast) {
            // Cleared before the call, because the nested broadcast runs other handlers before it
            // returns; one that answered it could otherwise lead back here and start another
            // round.
            rebroadcast = false;
            m_doc.UpdateAllViews(this, HINT_REFRESH, nullptr);
        }
    }
    bool rebroadcast = false;

private:
    ViewBroadcast& m_doc;
    std::vector<Received>& m_log;
};

} // namespace

// Qt Test calls each private slot as one test. The documents, views and items are locals of their
// slot, so no test depends on what another left behind.
class ViewItemTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clearKeepsTextAndSubTexts() {
        CZVViewItem item;
        item.SetText("A");
        item.SetSubItemText(1, "b");
        item.SetType(ITEM_SET);
        item.SetImage(10);
        item.SetSelectedImage(11);
        int dummy = 0;
        item.SetData(&dummy);
        item.Clear();
        QCOMPARE(item.GetText(), std::string("A"));
        QCOMPARE(item.GetSubItemText(1), std::string("b"));
        QCOMPARE(int(item.GetType()), int(ITEM_NONE));
        QCOMPARE(item.GetImage(), 0);
        QCOMPARE(item.GetSelectedImage(), 0);
        QVERIFY(item.GetData() == nullptr);
    }

    void copyFromKeepsSubTextsBeyondTheOthers() {
        CZVViewItem from;
        from.SetSubItemText(0, "x0");
        from.SetSubItemText(1, "x1");
        from.SetType(ITEM_JOB);
        CZVViewItem into;
        // Only index 2 is written, which leaves 0 and 1 as gaps. The copy brings texts for 0 and 1
        // and the type, so three texts remain: two from the source and the old third one.
        into.SetSubItemText(2, "keep");
        into.CopyFrom(from);
        QCOMPARE(into.subItemCount(), 3);
        QCOMPARE(into.GetSubItemText(0), std::string("x0"));
        QCOMPARE(into.GetSubItemText(1), std::string("x1"));
        QCOMPARE(into.GetSubItemText(2), std::string("keep"));
        QVERIFY(into.IsType(ITEM_JOB));
        // Through the document's plain item and back, nothing is lost.
        const CZVViewItem back(into.toViewItem());
        QCOMPARE(back.GetSubItemText(2), std::string("keep"));
        QVERIFY(back.IsType(ITEM_JOB));
    }

    void subTextsGrowOnDemand() {
        CZVViewItem item;
        // Writing index 4 of an empty item makes five texts, 0 to 4. Index 3 is then a gap inside
        // the range and 9 lies past it; reading either gives an empty string.
        item.SetSubItemText(4, "e");
        QCOMPARE(item.subItemCount(), 5);
        QCOMPARE(item.GetSubItemText(3), std::string());
        QCOMPARE(item.GetSubItemText(9), std::string());
        QVERIFY(!CZVViewItem().isListItem());
        QVERIFY(CZVListItem().isListItem());
    }

    void broadcastSkipsSenderInCreationOrderAndNestsFirst() {
        LocalViewBroadcast doc;
        std::vector<Received> log;
        RecordingView a(doc, log), b(doc, log), c(doc, log);
        doc.attach(&a);
        doc.attach(&b);
        doc.attach(&c);
        // A second entry for b would bring it the outer broadcast twice and make the log five
        // entries long instead of four.
        doc.attach(&b); // once only
        b.rebroadcast = true;
        doc.UpdateAllViews(&a, HINT_CURRENT, nullptr);
        // b's inner broadcast (to a and c) completes before c gets the outer one.
        QCOMPARE(int(log.size()), 4);
        QCOMPARE(log[0].receiver, &b);
        QCOMPARE(log[0].hint, int(HINT_CURRENT));
        QCOMPARE(log[1].receiver, &a);
        QCOMPARE(log[1].hint, int(HINT_REFRESH));
        QCOMPARE(log[2].receiver, &c);
        QCOMPARE(log[2].hint, int(HINT_REFRESH));
        // The nested hint overtakes the outer one: c gets HINT_REFRESH before the HINT_CURRENT
        // that was sent earlier, since a broadcast calls the handlers directly and is not queued.
        QCOMPARE(log[3].receiver, &c);
        QCOMPARE(log[3].hint, int(HINT_CURRENT));
        for (const Received& r : log)
            QVERIFY(r.receiver != r.sender);
    }

    // The computer list follows whichever of the set list and the job
    // queue last made something current.
    void computerListFollowsLastCurrent() {
        LocalViewBroadcast doc;
        CZQListView computers(&doc);
        CSetView sets(&doc);
        CJobView jobs(&doc);
        // Declared before the queue and therefore destroyed after it, so the directory object
        // lasts as long as the queue that was given its path.
        obrix::test::TempDir dir;
        CJobQueue queue(dir.path());
        jobs.setJobQueue(&queue);
        doc.attach(&computers);
        doc.attach(&sets);
        doc.attach(&jobs);
        CSet set1, set2;
        set1.szName.assign("First");
        set2.szName.assign("Second");
        auto owned = std::make_unique<CJob>();
        // Taken before append(), after which owned may no longer hold the job. Its address is what
        // j1 carries and what the checks below compare.
        CJob& job1 = *owned;
        queue.append(owned);

        CZVViewItem s1, s2, j1;
        s1.SetType(ITEM_SET);
        s1.SetData(&set1);
        s2.SetType(ITEM_SET);
        s2.SetData(&set2);
        j1.SetType(ITEM_JOB);
        j1.SetData(&job1);
        sets.InsertRow(s1);
        sets.InsertRow(s2);

        sets.SelectOnly(1);
        QCOMPARE(computers.currentItem().GetData(), static_cast<void*>(&set2));
        QVERIFY(computers.currentItem().IsType(ITEM_SET));
        // The job queue takes up the set too.
        QCOMPARE(jobs.currentItem().GetData(), static_cast<void*>(&set2));
        // The set list never follows.
        QCOMPARE(sets.currentItem().GetData(), static_cast<void*>(&set2));

        jobs.InsertRow(j1);
        jobs.SelectOnly(0);
        QCOMPARE(computers.currentItem().GetData(), static_cast<void*>(&job1));
        QVERIFY(computers.currentItem().IsType(ITEM_JOB));
        QCOMPARE(sets.currentItem().GetData(), static_cast<void*>(&set2));
        QCOMPARE(sets.GetSelectedRow(), 1);

        // Row 1 was still selected, so this is a real change of selection. It expects set1, which
        // neither earlier step made current, so a stale item cannot pass.
        sets.SelectOnly(0);
        QCOMPARE(computers.currentItem().GetData(), static_cast<void*>(&set1));
    }

    void setAddedIsSelectedByTheSetListOnly() {
        LocalViewBroadcast doc;
        CZQListView computers(&doc);
        CSetView sets(&doc);
        CJobView jobs(&doc);
        doc.attach(&computers);
        doc.attach(&sets);
        doc.attach(&jobs);
        CSet set;
        set.szName.assign("Lab");
        const ViewItem added(ITEM_SET, &set);
        // A null sender matches no attached view, so all three get the hint, the set list
        // included.
        doc.UpdateAllViews(nullptr, HINT_SET_ADDED, &added);
        QCOMPARE(sets.rowCount(), 1);
        QCOMPARE(sets.GetSelectedRow(), 0);
        QCOMPARE(sets.GetCellText(0, 0, &set), QStringLiteral("Lab"));
        // The set list's HINT_CURRENT that follows reaches the computer list.
        QCOMPARE(computers.currentItem().GetData(), static_cast<void*>(&set));
        QCOMPARE(computers.rowCount(), 0);
        QCOMPARE(jobs.rowCount(), 0);
        // Opening it again adds nothing.
        doc.UpdateAllViews(nullptr, HINT_SET_ADDED, &added);
        QCOMPARE(sets.rowCount(), 1);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it;
// without that the slots would have no meta-object to be found through.
QTEST_MAIN(ViewItemTests)
#include "tst_ViewItems.moc"
