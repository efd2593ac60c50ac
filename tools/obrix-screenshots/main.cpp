// obrix-screenshots OUTDIR: pictures of the console's windows, drawn on the
// offscreen platform (no display needed), against a scratch data directory.
#include "aliases/AliasList.h"
#include "app/ConsoleColours.h"
#include "app/ConsoleDocument.h"
#include "app/HelpSystem.h"
#include "app/MainFrame.h"
#include "app/MessageBoxPrompt.h"
#include "app/SplashWindow.h"
#include "base/SettingsStore.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CoreAliasStore.h"
#include "dialogs/CurrentStatusDlg.h"
#include "dialogs/PasswordDialogs.h"
#include "dialogs/RemoteCommandDlg.h"
#include "model/Set.h"
#include "remote/PasswordArea.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <fstream>

using namespace obrix;

namespace {

bool save(QWidget* w, const QDir& out, const QString& name) {
    w->show();
    QApplication::processEvents();
    const QString path = out.filePath(name + QStringLiteral(".png"));
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: obrix-screenshots OUTDIR\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral(".")))
        return 1;
    QTemporaryDir data;
    QDir::setCurrent(data.path());
    {
        std::ofstream aliases("alias.zqd", std::ios::binary);
        aliases << "Desk 1\r\nDesk 2\r\nLab A\r\nLab B\r\nReception\r\n";
    }

    ScopedPromptScript quiet; // no message box may block the tool
    ConsoleColours::applyDialogColours();
    MemorySettingsStore settings;
    ConsoleDocument document(settings, consolePrompt());
    HelpWindowBackend helpBackend;
    HelpRouter help(helpBackend);
    CAliasList aliasList;
    CoreAliasStore aliases(aliasList);

    FrameServices services;
    services.settings = &settings;
    services.document = &document;
    services.prompt = &consolePrompt();
    services.help = &help;
    services.aliases = &aliases;
    services.showSplash = false;
    CMainFrame frame(services);
    frame.create();
    frame.resize(1024, 700);
    bool ok = save(&frame, out, QStringLiteral("main-window"));

    SplashWindow::setEnabled(true);
    SplashWindow::showSplash(&frame);
    if (SplashWindow* splash = SplashWindow::current()) {
        ok &= save(splash, out, QStringLiteral("splash"));
        splash->hideSplash();
    }

    CAboutDlg about(&frame);
    ok &= save(&about, out, QStringLiteral("about"));
    about.hide();

    if (CAliasDlg* window = frame.aliasWindow()) {
        window->resize(220, 300);
        ok &= save(window, out, QStringLiteral("alias-window"));
        window->hide();
    }
    CAliasDlg pick(aliases, settings, &consolePrompt(), true, &frame);
    ok &= save(&pick, out, QStringLiteral("alias-pick"));
    pick.hide();
    CAliasEditDlg add(CAliasEditDlg::Mode::Add, QString(), &frame);
    ok &= save(&add, out, QStringLiteral("alias-add"));
    add.hide();
    CAliasEditDlg edit(CAliasEditDlg::Mode::Edit, QStringLiteral("Desk 1"), &frame);
    ok &= save(&edit, out, QStringLiteral("alias-edit"));
    edit.hide();

    const PasswordArea none(noPasswordPattern());
    CPasswordDlg password(none, consolePrompt(), &frame);
    ok &= save(&password, out, QStringLiteral("password"));
    password.hide();
    CChangePasswordDlg change(true, consolePrompt(), &frame);
    ok &= save(&change, out, QStringLiteral("change-password"));
    change.hide();
    CChangePasswordDlg first(false, consolePrompt(), &frame);
    ok &= save(&first, out, QStringLiteral("change-password-none-set"));
    first.hide();

    CComputer computer;
    computer.szName.assign("LABPC01");
    computer.szAlias.assign("Lab A");
    computer.netAddr = IpAddress{{192, 168, 1, 21}};
    computer.szHostName.assign("labpc01");
    CComputerPropDlg properties(computer, false, &aliases, consolePrompt(), &frame);
    ok &= save(&properties, out, QStringLiteral("computer-properties"));
    properties.hide();
    CExecuteCommandDlg execute(settings, &frame);
    ok &= save(&execute, out, QStringLiteral("execute-command"));
    execute.hide();
    CSet statusSet;
    auto partition = std::make_unique<CPartitionEntry>();
    partition->nPartNum = 1;
    partition->bSystemID = 7;
    partition->szType.assign("NTFS");
    partition->bByPercent = 0;
    partition->nNewSize = 1400;
    statusSet.imgBase.lstPartitions.append(partition);
    computer.masterStatus().nPart = 1;
    computer.status.pctComplete = 40;
    CStatusDlg status(&computer, &statusSet, nullptr, nullptr, nullptr, consolePrompt(), &frame);
    ok &= save(&status, out, QStringLiteral("current-status"));
    status.hide();

    helpBackend.showHelp(QString(), 0);
    if (QWidget* w = helpBackend.window())
        ok &= save(w, out, QStringLiteral("help"));
    frame.close();
    return ok ? 0 : 1;
}
