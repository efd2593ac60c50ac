/*
 * Supplies the "What's This?" texts of the dialogs from one table keyed by dialog number and
 * control number. applyControlHelp walks the widgets below a dialog, reads each control number
 * from the object name and asks controlHelpText for the matching text. That lookup tries the
 * dialog's own entry first and then the group shared by the property sheets and the wizard.
 * Widgets that already have a help text keep it, so a dialog can set its own wording before the
 * table is applied.
 */
#include "resources/ControlHelp.h"

#include "resources/ResourceIds.h"

#include <QCoreApplication>
#include <QWidget>

#include <map>
#include <utility>

namespace obrix::res {

namespace {

using Key = std::pair<int, int>;

// Both numbers are needed in the key because control numbers repeat between dialogs. Number 1119
// is the computer name in Computer Properties but the progress of the whole job in Current Status,
// and 1008 has a different text in each of the four dialogs that list it. An entry filed under the
// wrong dialog is therefore not found, or shows the help of an unrelated control.
const std::map<Key, const char*>& helpTexts() {
    // Built on the first call and kept from then on; the language makes that first initialisation
    // happen once even with several threads. If a key is listed twice, the map keeps the first
    // entry and silently ignores the later one, so search for the pair before adding a text. Long
    // texts are split into adjacent literals that the compiler joins without a gap, so each piece
    // but the last needs its own space at the end. The values are pointers to literals, which live
    // as long as the program.
    static const std::map<Key, const char*> texts{
        // About box.
        {{IDD_ABOUTBOX, 1135}, "The version of this program. Give it when you ask for support."},

        // Alias window and the alias edit dialog.
        {{IDD_ALIASES, 1001},
         "Adds a new alias to the list. Aliases can be up to 31 characters long."},
        {{IDD_ALIASES, 1002},
         "Removes the selected aliases from the list. Computers that carry one keep it."},
        {{IDD_ALIASES, 1071},
         "The computer aliases. Drag one onto a computer to give it that alias; double-click "
         "one to change it."},
        {{IDD_ALIAS_EDIT, 1003}, "Type the alias in the field below, up to 31 characters."},
        {{IDD_ALIAS_EDIT, 1074},
         "A short label for a computer, such as its desk or room; up to 31 characters."},

        // Password dialogs.
        {{IDD_PASSWORD, 1008},
         "The remote-control password the client computers check before they reboot or run a "
         "command."},
        {{IDD_CHANGE_PASSWORD, 1008}, "The password in use now."},
        {{IDD_CHANGE_PASSWORD, 1009}, "The new password; leave it blank for no password."},
        {{IDD_CHANGE_PASSWORD, 1010}, "The new password once more, to rule out a typing error."},
        {{IDD_CHANGE_PASSWORD, 1151},
         "Type the password in use now; without it the password cannot be changed."},

        // Computer Properties.
        {{IDD_COMPUTER_PROPERTIES, 1124},
         "The computer's alias, chosen from the alias list; it helps you find the computer."},
        {{IDD_COMPUTER_PROPERTIES, 1119},
         "The name the computer gets after cloning: up to 15 characters, in capitals."},
        {{IDD_COMPUTER_PROPERTIES, 1120},
         "The TCP/IP address the computer gets after cloning, as four numbers from 0 to 255 "
         "separated by dots."},
        {{IDD_COMPUTER_PROPERTIES, 1121},
         "The TCP/IP host name of the computer, up to 63 characters."},
        {{IDD_COMPUTER_PROPERTIES, 1100},
         "The user name the computer is licensed to, up to 63 characters."},
        {{IDD_COMPUTER_PROPERTIES, 1101},
         "The company the computer is licensed to, up to 63 characters."},
        {{IDD_COMPUTER_PROPERTIES, 1123},
         "The product ID of the computer's operating system licence, up to 63 characters."},

        // Current status.
        {{IDD_CURRENT_STATUS, 1141}, "The number of the partition being sent now."},
        {{IDD_CURRENT_STATUS, 1142}, "The file system type of the partition being sent."},
        {{IDD_CURRENT_STATUS, 1143}, "The size of the partition being sent."},
        {{IDD_CURRENT_STATUS, 1118}, "How much of the current partition has been sent."},
        {{IDD_CURRENT_STATUS, 1144},
         "How much of the current partition has been sent, in percent."},
        {{IDD_CURRENT_STATUS, 1119}, "How much of the whole job has been sent."},
        {{IDD_CURRENT_STATUS, 1145}, "How much of the whole job has been sent, in percent."},
        {{IDD_CURRENT_STATUS, 1120},
         "The speed at which the master sends the image to the client computers."},
        {{IDD_CURRENT_STATUS, 1146}, "The sending speed in megabits per second."},
        {{IDD_CURRENT_STATUS, 1083}, "Limits the sending speed. Not available."},
        {{IDD_CURRENT_STATUS, 1008}, "The highest sending speed. Not available."},
        {{IDD_CURRENT_STATUS, 1057},
         "Asks the master to stop this job. The client computers are left unfinished."},

        // Send Remote Execution Command.
        {{IDD_EXECUTE_COMMAND, 1152},
         "The command line the selected client computers run, up to 255 characters. The list "
         "keeps the commands you sent last."},

        // Set properties: General.
        {{109, 1053}, "The name of the set as the set list shows it, up to 259 characters."},
        {{109, 1076},
         "The image file this set clones onto its computers, up to 259 characters. Changing it "
         "plans the partitions of the new image afresh."},
        {{109, 1077}, "Choose the image file from a folder."},
        {{109, 1109},
         "Shows the partitions of the image and lets you choose their sizes on the target "
         "drives."},
        {{109, 1016}, "When the image was made."},
        {{109, 1017}, "The smallest drive the image fits on with the partition sizes chosen."},
        {{109, 1018}, "The description stored in the image file."},

        // Set properties: Computer Names.
        {{110, 3200}, "Each computer keeps the computer name, workgroup and domain it has."},
        {{110, 3202}, "Each computer gets a unique name made up by the configuration tool."},
        {{110, 3204},
         "The computers are named from a fixed text and a counting part, such as LAB001, "
         "LAB002 and so on."},
        {{110, 1030}, "The fixed part of every name, such as LAB."},
        {{110, 1031},
         "The first value of the counting part: a number, or letters such as AA. The whole name "
         "has at most 15 characters."},
        {{110, 1032},
         "Checked, the counting part follows the fixed text (LAB001); unchecked, it comes "
         "first (001LAB)."},
        {{110, 1033}, "The first and last names the range gives the computers of this set."},
        {{110, 1131}, "The computers join the workgroup named beside it."},
        {{110, 1132}, "The computers join the domain named beside it."},
        {{110, 1133}, "The workgroup the computers join, up to 63 characters."},
        {{110, 1134}, "The domain the computers join, up to 63 characters."},
        {{110, 1090},
         "The configuration tool shows these settings on each computer and waits for the user "
         "to confirm them."},

        // Set properties: TCP/IP.
        {{107, 3200}, "Each computer keeps its TCP/IP settings."},
        {{107, 3203}, "Each computer gets its address from a DHCP server."},
        {{107, 3204}, "Each computer gets the next address of the range below."},
        {{107, 1031},
         "The first address of the range, four numbers from 0 to 255 separated by dots. The end "
         "of the range follows from the number of computers."},
        {{107, 1050}, "The last address of the range."},
        {{107, 1078}, "The subnet mask of the computers, such as 255.255.255.0."},
        {{107, 1079}, "The address of the default gateway; 0.0.0.0 for none."},
        {{107, 1080}, "The DNS domain of the computers, up to 63 characters."},
        {{107, 1060}, "The name servers (DNS) and WINS servers the computers use."},
        {{107, 1056},
         "The configuration tool shows these settings on each computer and waits for the user "
         "to confirm them."},

        // Set properties: NetWare Client.
        {{108, 3200}, "Each computer keeps its NetWare client settings."},
        {{108, 3204}, "The computers log in to NetWare through the server or tree below."},
        {{108, 1210}, "Log in through a preferred server."},
        {{108, 1211}, "Log in through a preferred directory tree."},
        {{108, 1103}, "The name of the preferred server, up to 47 characters."},
        {{108, 1104}, "The name of the preferred tree, up to 47 characters."},
        {{108, 1105}, "The name context of the users in the tree, up to 63 characters."},
        {{108, 1106}, "Runs the login scripts when a user logs in."},
        {{108, 1056},
         "The configuration tool shows these settings on each computer and waits for the user "
         "to confirm them."},

        // Set properties: Product Licensing.
        {{111, 3200}, "Each computer keeps its licensing information."},
        {{111, 3204}, "Every computer of the set gets the licensing information below."},
        {{111, 1100}, "The user name the computers are licensed to, up to 63 characters."},
        {{111, 1101}, "The company the computers are licensed to, up to 63 characters."},
        {{111, 1102}, "The product ID of the operating system licence, up to 63 characters."},
        {{111, 1117}, "Shows the licence agreement on each computer."},
        {{111, 1056},
         "The configuration tool shows these settings on each computer and waits for the user "
         "to confirm them."},

        // DNS/WINS.
        {{156, 1125},
         "The first name server (DNS), as four numbers from 0 to 255 separated by "
         "dots; 0.0.0.0 for none."},
        {{156, 1079}, "The second name server (DNS); 0.0.0.0 for none."},
        {{156, 1081}, "The third name server (DNS); 0.0.0.0 for none."},
        {{156, 1080}, "The primary WINS server; 0.0.0.0 for none."},
        {{156, 1082}, "The secondary WINS server; 0.0.0.0 for none."},

        // Image Selection Properties.
        {{IDD_IMAGE_SELECTION, 1015}, "The image file whose partitions are shown."},
        {{IDD_IMAGE_SELECTION, 1148},
         "The smallest target drive the image fits on with the sizes chosen below."},
        {{IDD_IMAGE_SELECTION, 1019}, "The size of the drive the image was made from."},
        {{IDD_IMAGE_SELECTION, 1014},
         "The partitions of the image. Select one to choose its size on the target drives."},
        {{IDD_IMAGE_SELECTION, 1136}, "The selected partition gets the fixed size below."},
        {{IDD_IMAGE_SELECTION, 1137},
         "The selected partition gets a share of the target drive, in percent."},
        {{IDD_IMAGE_SELECTION, 1140},
         "The size of the partition on the target drives in MB, between Min and Max."},
        {{IDD_IMAGE_SELECTION, 1138}, "Makes the fixed size larger or smaller."},
        {{IDD_IMAGE_SELECTION, 1009},
         "The share of the target drive the partition gets, from 0 to 100 percent."},
        {{IDD_IMAGE_SELECTION, 1139}, "Makes the percentage larger or smaller."},
        {{IDD_IMAGE_SELECTION, 1008}, "The smallest size the partition can have, in MB."},
        {{IDD_IMAGE_SELECTION, 1010}, "The largest size the partition can have, in MB."},
        {{IDD_IMAGE_SELECTION, 1012},
         "Extra switches passed to the master program for this image, up to 31 characters."},

        // Wizard, step 1.
        {{103, 1024}, "What the wizard does."},
        {{103, 1053}, "The name of the new set, up to 259 characters."},
        {{103, 1054}, "How many computers the set starts with, from 1 to 32767."},
        {{103, 1006}, "Makes the number of computers larger or smaller."},
        // Wizard, step 2.
        {{150, 1076}, "The image file the set clones onto its computers, up to 259 characters."},
        {{150, 1128}, "Choose the image file from a folder."},
        {{150, 1016}, "When the image was made."},
        {{150, 1017}, "The smallest drive the image fits on."},
        {{150, 1018}, "The description stored in the image file."},
        {{150, 1109},
         "Shows the partitions of the image and lets you choose their sizes on the target "
         "drives."},
        // Wizard, step 3.
        {{149, 1092},
         "Computer names, workgroup and domain. The light turns bright once you confirm them "
         "with OK."},
        {{149, 1093},
         "NetWare client settings. The light turns bright once you confirm them with OK."},
        {{149, 1094}, "TCP/IP settings. The light turns bright once you confirm them with OK."},
        {{149, 1060},
         "Product licensing information. The light turns bright once you confirm them with OK."},

        // The buttons of every property sheet and of the wizard.
        {{kSheetButtons, 0x3021},
         "Saves the changes of all pages into the set and keeps the window open."},
        {{kSheetButtons, 0x3023}, "Goes back to the previous step."},
        {{kSheetButtons, 0x3024}, "Takes the entries of this step and goes on to the next one."},
        {{kSheetButtons, 0x3025}, "Creates the set with its computers."},
    };
    // Returning a reference is fine because the table is static: iterators and text pointers taken
    // from it stay valid after the call. It is const, so a lookup can never add an empty entry for
    // an unknown control.
    return texts;
}

} // namespace

// Finds the text for one control in at most two lookups. For dialog 110 and control 1030 the first
// lookup succeeds and gives the fixed part of the names. For dialog 110 and control 0x3021 it
// fails, since that number is listed only under kSheetButtons, and the second lookup gives the
// text about saving the changes of all pages. An unknown number misses twice and gives a null
// string, not an error.
QString controlHelpText(int dialogId, int id) {
    const auto& texts = helpTexts();
    // The dialog's own entry comes first, so a page can replace a shared button text with its own
    // by listing the same control number under its dialog number. The shared group is reached only
    // when this search fails. It is open to every dialog number, not just to sheets, so a number
    // added to that group also shows up for same-numbered controls elsewhere that have no entry.
    auto it = texts.find({dialogId, id});
    if (it == texts.end())
        it = texts.find({kSheetButtons, id});
    // The iterator may be read only when it is not end(), so the test comes before it->second. The
    // literal is decoded as UTF-8 into a string of its own, which lets the table hold characters
    // outside ASCII if the source is saved in that encoding. A null QString also counts as empty,
    // which is what applyControlHelp checks for.
    return it == texts.end() ? QString() : QString::fromUtf8(it->second);
}

// Call it once the controls exist, have their object names and are placed below root; a control
// created or named later gets no text. The caller must pass the number that belongs to root, as
// nothing here compares the two, and a wrong one gives the help of another dialog or none. Calling
// it again is harmless: texts set the first time are no longer empty and are kept, while controls
// added in between are filled in.
void applyControlHelp(QWidget* root, int dialogId) {
    // The search goes through all levels, so buttons inside a button box or fields inside a group
    // are reached too, but root itself is not. The loop changes only help texts and deletes
    // nothing, so the pointers in the list stay good throughout.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        bool ok = false;
        // The name is read as a decimal number. A control listed in the table as 0x3021 is
        // therefore matched by the name "12321", while the name "0x3021" does not convert. Qt's
        // inner widgets and plain labels with no numeric name fail here as well.
        const int id = w->objectName().toInt(&ok);
        // ok has to be tested as well as the range, because toInt returns 0 for a name that is no
        // number, and that 0 must not be taken for a control number. Both limits belong to the
        // range, so controls numbered exactly kFirstContextHelpId or kLastContextHelpId get help.
        // A new control outside the limits gets none from here, even with an entry in the table.
        // The last test keeps a text the dialog has set itself, as the password fields of the
        // Change Password dialog do.
        if (!ok || id < kFirstContextHelpId || id > kLastContextHelpId || !w->whatsThis().isEmpty())
            continue;
        // A control in the range but without an entry gets an empty text, which leaves it as it
        // was.
        w->setWhatsThis(controlHelpText(dialogId, id));
    }
}

} // namespace obrix::res
