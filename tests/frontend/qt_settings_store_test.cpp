/*
 * Writes settings through one store object, destroys it, and reads them through a second one on
 * the same path, so the values checked come from the file and not from memory. Sections are
 * separate name spaces, and a backslash in a section name nests one inside another.
 */
#include "frontend/QtSettingsStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(QtSettingsStore, SectionsValuesAndNestedSectionsSurviveAReopen) {
    test::TempDir dir;
    const QString ini = QString::fromStdString((dir / "settings.conf").string());
    {
        QtSettingsStore store(ini);
        store.writeInt("Settings", "HorzSplitPos", 250);
        store.writeString("Settings", "AliasDialog", "0,1,10,20,300,400");
        store.writeString("Settings\\Columns", "Computers", "1,2,3");
        store.writeString("LastSetsLoaded", "File0", "/data/Lab Set.zqs");
        store.writeString("LastSetsLoaded", "File1", "/data/b.zqs");
        // Removed before the sync, so the reopened store must find neither the value nor its name.
        store.remove("LastSetsLoaded", "File1");
        store.sync();
    }
    QtSettingsStore store(ini);
    EXPECT_EQ(store.readInt("Settings", "HorzSplitPos", 200), 250);
    // Never written, so the caller's default comes back.
    EXPECT_EQ(store.readInt("Settings", "VertSplitPos", 200), 200);
    EXPECT_EQ(store.readString("Settings", "AliasDialog"), "0,1,10,20,300,400");
    EXPECT_EQ(store.readString("Settings\\Columns", "Computers"), "1,2,3");
    EXPECT_EQ(store.readString("LastSetsLoaded", "File0"), "/data/Lab Set.zqs");
    EXPECT_FALSE(store.readString("LastSetsLoaded", "File1"));
    EXPECT_EQ(store.valueNames("LastSetsLoaded"), (std::vector<std::string>{"File0"}));
    EXPECT_EQ(store.valueNames("Settings"),
              (std::vector<std::string>{"AliasDialog", "HorzSplitPos"}))
        << "values of the nested section are not the parent's";
    // Without a default, a value that is text and not a number reads as empty, not as 0.
    EXPECT_FALSE(store.readInt("Settings", "AliasDialog")) << "not an integer";
}

} // namespace
} // namespace obrix
