// The password prompt and the change-password dialog.
#include "GuiTestUtil.h"

#include "app/MessageBoxPrompt.h"
#include "dialogs/PasswordDialogs.h"
#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "resources/ResourceIds.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// The digest has to exist before it is dereferenced, so callers must pass a text that
// makePasswordDigest accepts. The plain text goes no further than this call: the area holds the
// digest, and checks run against that.
AreaConsolePassword areaWith(const char* password) {
    auto digest = makePasswordDigest(password);
    Q_ASSERT(digest);
    return AreaConsolePassword(PasswordArea(*digest));
}

} // namespace

// Qt Test runs the private slots one after another in a single process. Each test therefore opens
// its own ScopedPromptScript first, and the messages shown during it are read back through the
// static functions of MessageBoxPrompt.
class PasswordDialogTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The helper's outcome reaches the console it starts again, once.
    void helperOutcomeIsShownAfterTheRestart() {
        ScopedPromptScript script;
        ::setenv("OBRIX_PASSWORD_OUTCOME", "invalid-password", 1);
        // Taking the outcome also removes the environment variable, which the next check confirms.
        // The code word is turned into display text here, so "invalid-password" comes back as
        // "Invalid Password.".
        auto outcome = takePasswordChangeOutcome();
        QVERIFY(!std::getenv("OBRIX_PASSWORD_OUTCOME"));
        QVERIFY(outcome);
        showPasswordChangeOutcome(*outcome, consolePrompt());
        QCOMPARE(MessageBoxPrompt::shownTexts(), std::vector<std::string>{"Invalid Password."});
        // With the variable gone, a second take yields nothing, so the message cannot appear
        // twice.
        QVERIFY(!takePasswordChangeOutcome());
        ::setenv("OBRIX_PASSWORD_OUTCOME", "anything else", 1);
        // An unknown word gives no outcome at all rather than being shown as it stands.
        QVERIFY(!takePasswordChangeOutcome());
        ::setenv("OBRIX_PASSWORD_OUTCOME", "success", 1);
        QCOMPARE(*takePasswordChangeOutcome(), std::string("Success."));
    }

    void noPasswordAnswersOkWithoutShowing() {
        ScopedPromptScript script;
        // This area stands for a console with no password set. No onNextModal callback is
        // registered, because ask() has to return true without opening the prompt.
        AreaConsolePassword none{PasswordArea(noPasswordPattern())};
        CPasswordDlg dialog(none, consolePrompt());
        QVERIFY(dialog.ask());
        QVERIFY(!dialog.isVisible());
        QVERIFY(MessageBoxPrompt::shown().empty());
    }

    void wrongPasswordKeepsThePromptOpen() {
        ScopedPromptScript script;
        auto area = areaWith("Secret");
        CPasswordDlg dialog(area, consolePrompt());
        bool stayedOpen = false;
        // The callback has to be registered before ask(), which returns only once the prompt has
        // closed. Both attempts, wrong and right, run inside that one call.
        onNextModal([&](QWidget* modal) {
            auto* field = byId<QLineEdit>(modal, res::IDC_PASSWORD);
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            // Letter case matters.
            field->setText(QStringLiteral("secret"));
            byId<QPushButton>(modal, res::IDOK)->click();
            // click() runs the OK handler before it returns, so visibility and messages can be
            // read at once. The result goes into a local because a failing QVERIFY in the lambda
            // leaves only the lambda.
            stayedOpen = modal->isVisible();
            QCOMPARE(MessageBoxPrompt::shownTexts(),
                     std::vector<std::string>{std::string(kInvalidPasswordText)});
            // Each text is taken out of the field and overwritten once checked.
            QVERIFY(field->text().isEmpty());
            field->setText(QStringLiteral("Secret"));
            byId<QPushButton>(modal, res::IDOK)->click();
        });
        QVERIFY(dialog.ask());
        QVERIFY(stayedOpen);
        // The accepted password is cleared from the field too, not just the rejected one.
        QVERIFY(dialog.passwordField()->text().isEmpty());
    }

    // The change dialog hands its passwords over as UTF-8 and keeps none.
    void changeDialogHandsOverAndEmptiesItsFields() {
        ScopedPromptScript script;
        CChangePasswordDlg dialog(true, consolePrompt());
        // The accented letter U+00E9 takes two bytes in UTF-8, C3 A9, so these four characters
        // arrive as five bytes.
        byId<QLineEdit>(&dialog, res::IDC_PASSWORD)->setText(QStringLiteral("alt\u00e9"));
        byId<QLineEdit>(&dialog, res::IDC_NEW_PASSWORD)->setText(QStringLiteral("neu"));
        byId<QLineEdit>(&dialog, res::IDC_CONFIRM_PASSWORD)->setText(QStringLiteral("neu"));
        std::string oldPassword, newPassword;
        dialog.takePasswords(oldPassword, newPassword);
        QCOMPARE(oldPassword, std::string("alt\xc3\xa9"));
        QCOMPARE(newPassword, std::string("neu"));
        for (int id : {res::IDC_PASSWORD, res::IDC_NEW_PASSWORD, res::IDC_CONFIRM_PASSWORD})
            QVERIFY(byId<QLineEdit>(&dialog, id)->text().isEmpty());
    }

    // A password that cannot be checked at all (no signing helper) closes
    // the prompt after one message with the reason, instead of asking again.
    void uncheckablePasswordEndsTheRequestWithItsReason() {
        ScopedPromptScript script;
        // Nothing exists at this path, so the typed password can be neither confirmed nor refused.
        HelperConsolePassword noHelper("/nonexistent/zqhelper");
        DialogPasswordCheck check(noHelper, consolePrompt(), nullptr);
        onNextModal([](QWidget* modal) {
            byId<QLineEdit>(modal, res::IDC_PASSWORD)->setText(QStringLiteral("Secret"));
            byId<QPushButton>(modal, res::IDOK)->click();
        });
        // The callback clicks OK once and never cancels, so ask() returns here only because the
        // prompt closes itself. A failed check also leaves no signer.
        QVERIFY(!check.ask());
        QVERIFY(!check.signer());
        const auto texts = MessageBoxPrompt::shownTexts();
        QCOMPARE(texts.size(), std::size_t(1));
        QVERIFY(texts[0].find("password helper") != std::string::npos);
    }

    void cancelAnswersCancel() {
        ScopedPromptScript script;
        auto area = areaWith("pw");
        DialogPasswordCheck check(area, consolePrompt(), nullptr);
        onNextModal([](QWidget* modal) { byId<QPushButton>(modal, res::IDCANCEL)->click(); });
        QVERIFY(!check.ask());
    }

    void fieldsHoldFifteenCharacters() {
        ScopedPromptScript script;
        CChangePasswordDlg dialog(true, consolePrompt());
        for (int id : {res::IDC_PASSWORD, res::IDC_NEW_PASSWORD, res::IDC_CONFIRM_PASSWORD}) {
            auto* field = byId<QLineEdit>(&dialog, id);
            QVERIFY(field);
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            // Typing sends 17 characters through key events, as a user would. The first 15 stay,
            // up to E, while F and G are dropped.
            QTest::keyClicks(field, QStringLiteral("0123456789ABCDEFG"));
            QCOMPARE(field->text(), QStringLiteral("0123456789ABCDE"));
        }
    }

    void oldPasswordDisabledWithoutPassword() {
        ScopedPromptScript script;
        // The first argument tells whether a password is currently set. Without one there is no
        // old password to enter, so the field and its label are both disabled.
        CChangePasswordDlg without(false, consolePrompt());
        QVERIFY(!byId<QLineEdit>(&without, res::IDC_PASSWORD)->isEnabled());
        QVERIFY(!byId<QLabel>(&without, res::IDC_OLD_PASSWORD_LABEL)->isEnabled());
        CChangePasswordDlg with(true, consolePrompt());
        QVERIFY(byId<QLineEdit>(&with, res::IDC_PASSWORD)->isEnabled());
    }

    void mismatchEmptiesBothFieldsAndStaysOpen() {
        ScopedPromptScript script;
        CChangePasswordDlg dialog(false, consolePrompt());
        bool stayedOpen = false;
        bool emptied = false;
        onNextModal([&](QWidget* modal) {
            auto* fresh = byId<QLineEdit>(modal, res::IDC_NEW_PASSWORD);
            auto* confirm = byId<QLineEdit>(modal, res::IDC_CONFIRM_PASSWORD);
            fresh->setText(QStringLiteral("one"));
            // "one" and "One" differ only in case, which is enough to count as a mismatch.
            confirm->setText(QStringLiteral("One"));
            byId<QPushButton>(modal, res::IDOK)->click();
            stayedOpen = modal->isVisible();
            emptied = fresh->text().isEmpty() && confirm->text().isEmpty();
            fresh->setText(QStringLiteral("two"));
            confirm->setText(QStringLiteral("two"));
            byId<QPushButton>(modal, res::IDOK)->click();
        });
        // The first OK leaves the dialog running, so Accepted can come only from the second click,
        // with the matching pair "two".
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(stayedOpen);
        QVERIFY(emptied);
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{std::string(kPasswordMismatchText)});
        // Accepting does not empty the new password; it stays readable until it is taken.
        QCOMPARE(dialog.newPassword(), QStringLiteral("two"));
    }
};

// QTEST_MAIN supplies the QApplication that the dialogs need. The moc file is included after the
// class because Q_OBJECT is used in a .cpp file and the moc code needs the full class definition.
QTEST_MAIN(PasswordDialogTests)
#include "tst_PasswordDialogs.moc"
