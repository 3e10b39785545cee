// The window side of alerts on the offscreen platform: the Alerts dialog and the options it
// keeps, the Events window over a file the real store writes (filters, CSV export), and the
// tray icon's colour, tooltip and commands as the scan's state and the verdicts change. Here
// no tray exists, so the icon is never in one; the test under a real tray host is
// test_tray_host. Devices use loopback addresses only, and no ping is sent.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "about.h"
#include "main.h"
#include "uAdvStringGrid.h"
#include "uAlertCenter.h"
#include "uAlertsDialog.h"
#include "uDialogAnswerer.h"
#include "uEventLog.h"
#include "uEventsModel.h"
#include "uEventsWindow.h"
#include "uHistoryStore.h"
#include "uSettings.h"
#include "uTrayIcon.h"

namespace {

// Three devices on loopback addresses and a stopped scan. There is no Options element, so every
// option starts at its default; WithOptions adds one where a test needs it.
const QString Devices = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
    "    <PingTimeout>300</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n    <Running>0</Running>\n"
    "  </Misc>\n  <PingList>\n    <Ping IP=\"127.0.0.1\" Name=\"A\"/>\n    <Ping IP=\"127.0.0.2\" Name=\"B\"/>\n"
    "    <Ping IP=\"127.0.0.3\" Name=\"C\"/>\n  </PingList>\n</Settings>\n");

// AXml is a copy, so Devices itself stays as it is. The options go just before the closing
// Settings tag; a text without that tag would come back unchanged.
QString WithOptions(QString AXml, const QString& AOptions) {
  return AXml.replace(QStringLiteral("</Settings>"),
                      QStringLiteral("  <Options>") + AOptions + QStringLiteral("</Options>\n</Settings>"));
}

// A fixed moment in UTC, in milliseconds, so that exported times can be compared as text in any
// time zone: Start + 2000 is written as 2026-03-01T08:00:02.000Z.
const THistoryTime Start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();

// The values the dialog is given, as the options hold them.
struct TAlertValues {
  // The tests fill this struct by position, so the order of the fields is part of its use.
  bool Notify;
  bool Tray;
  QString Command;
  int Flap;
  int Slow;
};

// An answer for the Alerts dialog: these values typed in, then OK or Cancel.
TDialogAnswerer::TAnswer FillAlerts(const TAlertValues& AValues, bool AConfirm) {
  // Both arguments are captured by value, because callers pass temporaries and the answer runs
  // only when the dialog opens.
  return [AValues, AConfirm](QWidget* AWidget) {
    auto* dialog = qobject_cast<TAlertsDialog*>(AWidget);
    // Returns from the answer alone when the dialog is of another kind; the test records the
    // failure and carries on.
    QVERIFY(dialog);
    dialog->cbNotify->setChecked(AValues.Notify);
    dialog->cbTrayIcon->setChecked(AValues.Tray);
    dialog->edAlertCommand->setText(AValues.Command);
    // A spin box pulls a value into its range: 5000 typed here ends up as 1000, which is what the
    // rows beyond the limits rely on.
    dialog->seFlapChanges->setValue(AValues.Flap);
    dialog->seSlowAboveMs->setValue(AValues.Slow);
    // Clicks the real button, so the dialog's own way of accepting or rejecting runs, not a
    // shortcut past it.
    TDialogAnswerer::Button(AWidget, AConfirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
  };
}

// An answer for a file dialog: this file name, then accept.
TDialogAnswerer::TAnswer ChooseFile(const QString& AFileName) {
  return [AFileName](QWidget* AWidget) {
    auto* dialog = qobject_cast<QFileDialog*>(AWidget);
    QVERIFY(dialog);
    dialog->selectFile(AFileName);
    // QFileDialog keeps accept protected, while QDialog has it public. The call is virtual, so the
    // file dialog's own version still runs and takes up the selected name.
    static_cast<QDialog*>(dialog)->accept();
  };
}

// A reader of RFC 4180 text: quoted fields may hold commas, doubled quotes and line breaks.
QList<QStringList> ParseCsv(const QString& AText) {
  // Goes through the text once with a single state, inside or outside quotes. It is written apart
  // from the program's CSV code, so an export that only the program itself could read would show
  // up here.
  QList<QStringList> rows;
  QStringList row;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText[i];
    if (quoted) {
      // Inside quotes, a quote followed by another stands for one quote, and the second is
      // skipped. The field "say ""hi""" thus reads as say "hi", its last quote being the closing
      // one.
      if (c == QLatin1Char('"') && i + 1 < AText.size() && AText[i + 1] == QLatin1Char('"')) {
        field += c;
        ++i;
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      row.append(field);
      // Outside quotes only the pair of carriage return and line feed ends a row; either of them
      // alone falls through and is kept as text, so an export with bare line feeds would give the
      // wrong number of rows.
      field.clear();
    } else if (c == QLatin1Char('\r') && i + 1 < AText.size() && AText[i + 1] == QLatin1Char('\n')) {
      row.append(field);
      field.clear();
      rows.append(row);
      row.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // Takes a last row that has no line end. Text that ends with a line end leaves both empty here,
  // so no blank row is added.
  if (!field.isEmpty() || !row.isEmpty()) rows.append(row << field);
  return rows;
}

}  // namespace

// Most window tests write a settings file, call StartMain, feed results through Deliver instead of
// pinging, and look at the dialog, the Events window or the tray icon. Tests of a dialog or of the
// Events window alone build it on the stack and leave fWindow null.
class TestAlertsWindow : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fHome;
  std::unique_ptr<TDialogAnswerer> fDialogs;
  std::unique_ptr<TfmMain> fWindow;

  QString SettingsFile() const { return fHome.path() + QStringLiteral("/config/Kelvaro/Ostavel/Settings.xml"); }
  // The scratch folder is not emptied by init, so a file made here is still there for later data
  // rows and tests; each test therefore uses names of its own.
  QString Scratch(const QString& AName) const { return fHome.path() + QStringLiteral("/scratch/") + AName; }
  // init removes the whole configuration folder, so the path has to be made again before the file
  // can be written.
  void WriteSettings(const QString& AText) {
    QDir().mkpath(QFileInfo(SettingsFile()).path());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AText.toUtf8());
  }
  // A file that is missing or cannot be opened reads as empty, which a caller cannot tell from an
  // empty file.
  QByteArray ReadSettings() const {
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The settings file must be in place before this call. The returned reference is valid until
  // CloseMain or cleanup resets fWindow.
  TfmMain& StartMain() {
    fWindow = std::make_unique<TfmMain>();
    fWindow->SetAboutBox(new TfmAbout(fWindow.get()));
    fWindow->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return *fWindow;
  }
  // A window may refuse to close, as it does when its settings cannot be saved. Then this returns
  // false and keeps the object, so that cleanup can deal with it.
  bool CloseMain() {
    fWindow->close();
    const bool closed = !fWindow->isVisible();
    if (closed) fWindow.reset();
    return closed;
  }
  // The file a start and close with these settings and nothing else done writes.
  QByteArray Baseline(const QString& ASettings) {
    // Comparing against the program's own output, not the text passed in, leaves out differences
    // that come merely from how it writes the file. The file stays in place, so a StartMain right
    // after begins from it.
    WriteSettings(ASettings);
    StartMain();
    if (!CloseMain()) return {};
    return ReadSettings();
  }
  // Describes one ping result for the device at AIndex, counted from 0, with the id, address and
  // name taken from the list. An answer took 500 microseconds; a loss took 300,000, which is the
  // 300 ms timeout set in Devices. It needs a started window.
  TPingOutcome Outcome(int AIndex, bool AOnline) {
    const TPingItem* item = fWindow->Settings()->PingList.GetItem(AIndex);
    TPingOutcome outcome;
    outcome.DeviceId = item->Id();
    outcome.IP = item->IP;
    outcome.Name = item->Name();
    outcome.Online = AOnline;
    outcome.Status = AOnline ? rsEcho : rsTimeOut;
    outcome.RoundTripMicros = AOnline ? 500 : 300000;
    return outcome;
  }
  // Results as the scan hands them over; a device turns down after DownAfter (3) lost pings.
  void Deliver(const TPingOutcomes& AOutcomes) { emit fWindow->ScanCycle().Events().PingResults(AOutcomes); }
  void MakeDown(int AIndex) {
    // Three separate deliveries, since a device counts as down only after three losses in a row.
    for (int i = 0; i < 3; ++i) Deliver({Outcome(AIndex, false)});
  }
  // Compares the three commands with the window's buttons, so that both places offer the same
  // actions. Without a tray icon it returns false and does not crash.
  bool ButtonsMatchTray() {
    const TTrayIcon* tray = fWindow->TrayIcon();
    return tray && tray->acRun->isEnabled() == fWindow->btPingRun->isEnabled() &&
           tray->acPause->isEnabled() == fWindow->btPingPause->isEnabled() &&
           tray->acStop->isEnabled() == fWindow->btPingStop->isEnabled();
  }

  // A history file with events of three devices, one named with every character CSV quotes.
  void WriteEvents(const QString& APath, const QList<THistoryEvent>& AEvents) {
    // The store asks this variable for the time, so the file does not depend on the day the test
    // runs. It is declared before the store and so outlives it.
    THistoryTime clock = Start;
    THistoryStore store(APath, [&clock] { return clock; }, THistoryRetention{});
    for (const THistoryEvent& event : AEvents) store.RecordEvent(event);
    // Everything must be in the file before the function returns, as the callers open it straight
    // away with a reader of their own.
    store.Flush();
  }
  // Oldest first, while the window shows the newest first. The last number is the outage in
  // milliseconds: the router goes down at 3000 and comes up at 9000, so its event has 6000.
  static QList<THistoryEvent> SampleEvents() {
    return {{Start + 1000, "127.0.0.1", "Router", "unknown", "up", 0},
            {Start + 2000, "127.0.0.2", "Printer, \"hall\"", "unknown", "down", 0},
            {Start + 3000, "127.0.0.1", "Router", "up", "down", 0},
            {Start + 9000, "127.0.0.1", "Router", "down", "up", 6000},
            {Start + 9500, "127.0.0.3", "NAS", "unknown", "up", 0}};
  }
  // Until the window shows what its filter asks for.
  static bool WaitShown(TfmEvents& AWindow) {
    // Right after a filter is chosen, the window may still show the former result with no reading
    // under way. Comparing the filter of what is shown with the chosen one keeps that stale state
    // from passing.
    return QTest::qWaitFor(
        [&AWindow] {
          const TEventFilter chosen = AWindow.ChosenFilter();
          return AWindow.btExportCsv->isEnabled() && !AWindow.Reading() && AWindow.Log().Filter.Target == chosen.Target &&
                 AWindow.Log().Filter.State == chosen.State;
        },
        20000);
  }
  // Writes each event as address@seconds after Start. The division drops the fraction, so the
  // events at 9000 and 9500 ms both show as 9 and only their order tells them apart.
  static QStringList ShownTimes(const TfmEvents& AWindow) {
    QStringList addresses;
    for (const THistoryEvent& event : AWindow.Model().Events())
      addresses.append(QStringLiteral("%1@%2").arg(event.Target).arg((event.At - Start) / 1000));
    return addresses;
  }

 private slots:
  void initTestCase() {
    QVERIFY(fHome.isValid());
    // The paths must be redirected before anything looks them up, or the tests would touch the
    // user's own settings and history.
    qputenv("XDG_CONFIG_HOME", (fHome.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (fHome.path() + QStringLiteral("/data")).toLocal8Bit());
    QVERIFY(QDir().mkpath(fHome.path() + QStringLiteral("/scratch")));
    const QString runtime = fHome.path() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    // The runtime folder has to belong to its user alone, mode 0700; Qt complains about other
    // permissions.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
  }
  void init() {
    // Removes settings and history before each data row, so no option or recorded event carries
    // over from the one before.
    QDir(fHome.path() + QStringLiteral("/config")).removeRecursively();
    QDir(fHome.path() + QStringLiteral("/data")).removeRecursively();
    fDialogs = std::make_unique<TDialogAnswerer>();
  }
  void cleanup() {
    if (fWindow && fWindow->isVisible()) {
      // The window is still open only when a test ended early or left it so. The path may then
      // hold a file or a folder put there to block saving; clearing either lets the window save
      // and close without an error box that nobody would answer.
      QFile::remove(SettingsFile());
      QDir(SettingsFile()).removeRecursively();
      fWindow->close();
    }
    fWindow.reset();
    // Only dialogs that nobody expected are checked here; a test that must see its dialog open
    // checks AllAnswered itself.
    QCOMPARE(fDialogs->Unexpected, 0);
    fDialogs.reset();
  }

  // ---- The Alerts dialog ----

  void alertsDialogOkKeepsAndCancelLeavesAsItWas_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("flap");
    QTest::addColumn<int>("slow");
    QTest::addColumn<int>("flapKept");  // the value within the option's range
    QTest::addColumn<int>("slowKept");
    QTest::newRow("ok, everything on") << true << true << true << "/usr/local/bin/on alert" << 7 << 250 << 7 << 250;
    QTest::newRow("ok, the limits") << true << false << true << "" << 1 << 60000 << 1 << 60000;
    // Both numbers are above their ranges and are kept as the upper limits, 1000 and 60000. The
    // next row does the same at the lower end, where 0 becomes 1 and -5 becomes 0.
    QTest::newRow("ok, beyond the limits") << true << true << false << "x" << 5000 << 90000 << 1000 << 60000;
    QTest::newRow("ok, below the limits") << true << false << false << "" << 0 << -5 << 1 << 0;
    QTest::newRow("ok, blanks around the command") << true << false << false << "  /bin/true  " << 5 << 0 << 5 << 0;
    // The last two columns are placeholders here: the test returns before it would read them.
    QTest::newRow("cancel") << false << true << true << "/bin/false" << 9 << 100 << 0 << 0;
  }
  void alertsDialogOkKeepsAndCancelLeavesAsItWas() {
    QFETCH(bool, confirm);
    QFETCH(bool, notify);
    QFETCH(bool, tray);
    QFETCH(QString, command);
    QFETCH(int, flap);
    QFETCH(int, slow);
    QFETCH(int, flapKept);
    QFETCH(int, slowKept);
    const QByteArray before = Baseline(Devices);
    StartMain();
    QVERIFY(!fWindow->TrayIcon());  // off by default
    fDialogs->Expect(FillAlerts({notify, tray, command, flap, slow}, confirm));
    fWindow->mnAlerts->trigger();
    QVERIFY(fDialogs->AllAnswered());
    QCOMPARE(fDialogs->Seen.back().Title, QStringLiteral("Alerts"));
    const TOptions& options = fWindow->Settings()->Options;
    if (!confirm) {
      // Asks for defaults, not merely for equal values, as the settings must hold no trace of what
      // was typed before Cancel.
      QVERIFY(options.IsDefault(opNotify) && options.IsDefault(opTrayIcon) && options.IsDefault(opAlertCommand) &&
              options.IsDefault(opFlapChanges) && options.IsDefault(opSlowAboveMs));
      QVERIFY(!fWindow->TrayIcon());
      QVERIFY(CloseMain());
      QCOMPARE(ReadSettings(), before);  // byte for byte as it was
      return;
    }
    QCOMPARE(options.Notify(), notify);
    QCOMPARE(options.TrayIcon(), tray);
    QCOMPARE(options.AlertCommand(), command.trimmed());
    QCOMPARE(options.FlapChanges(), flapKept);
    QCOMPARE(options.SlowAboveMs(), slowKept);
    // The part that starts the command must have the new one too, without a restart; the option
    // alone would not show that.
    QCOMPARE(fWindow->Alerts().Command().Command(), command.trimmed());
    // Applied at once: the tray icon object exists exactly while the option is on; with no
    // tray here it is never in one.
    QCOMPARE(fWindow->TrayIcon() != nullptr, tray);
    if (tray) QVERIFY(!fWindow->TrayIcon()->IsShown());
    QVERIFY(CloseMain());

    // Kept in the file: a new start shows the same values in the dialog, and OK there without
    // a change writes the same file again.
    const QByteArray saved = ReadSettings();
    // An element that is not in the file gives -1, and the order checks below skip it. Options
    // must come after the device list, Notify before TrayIcon, and FlapChanges before SlowAboveMs.
    const int notifyAt = saved.indexOf("<Notify>"), trayAt = saved.indexOf("<TrayIcon>");
    const int flapAt = saved.indexOf("<FlapChanges>"), slowAt = saved.indexOf("<SlowAboveMs>");
    QVERIFY(saved.indexOf("</PingList>") < saved.indexOf("<Options>"));
    QVERIFY(notifyAt < 0 || trayAt < 0 || notifyAt < trayAt);
    QVERIFY(flapAt < 0 || slowAt < 0 || flapAt < slowAt);
    StartMain();
    QCOMPARE(fWindow->TrayIcon() != nullptr, tray);
    // Captured by reference and filled while the trigger runs, since the dialog has closed by the
    // time the trigger returns.
    TAlertValues seen{};
    fDialogs->Expect([&seen](QWidget* AWidget) {
      auto* dialog = qobject_cast<TAlertsDialog*>(AWidget);
      seen = {dialog->cbNotify->isChecked(), dialog->cbTrayIcon->isChecked(), dialog->edAlertCommand->text(),
              dialog->seFlapChanges->value(), dialog->seSlowAboveMs->value()};
      TDialogAnswerer::Button(AWidget, QDialogButtonBox::Ok)->click();
    });
    fWindow->mnAlerts->trigger();
    QCOMPARE(seen.Notify, notify);
    QCOMPARE(seen.Tray, tray);
    QCOMPARE(seen.Command, command.trimmed());
    QCOMPARE(seen.Flap, flapKept);
    QCOMPARE(seen.Slow, slowKept);
    QVERIFY(CloseMain());
    // Opening the dialog and pressing OK without a change must not alter a byte, so reading,
    // showing and saving the values have to agree.
    QCOMPARE(ReadSettings(), saved);
  }

  // The window's own alerts: a device going down and up starts the command the dialog set,
  // with the event; the device answering at the start does not.
  void alertCommandSetInTheDialogRunsOnTheWindowsChanges() {
    const QString script = Scratch(QStringLiteral("hook.sh"));
    const QString log = script + QStringLiteral(".log");
    QDir().mkpath(QFileInfo(script).path());
    {
      // The block closes the file before the script is run: Linux refuses to execute a file that
      // is still open for writing.
      QFile file(script);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // $0 is the script's own path, so the log lands beside it under the name held in log. Each
      // run appends a line with its first three arguments: the new state, the name and the
      // address.
      file.write("#!/bin/sh\necho \"$1 $2 $3\" >> \"$0.log\"\n");
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    WriteSettings(Devices);
    StartMain();
    fDialogs->Expect(FillAlerts({false, false, script, 5, 0}, true));
    fWindow->mnAlerts->trigger();
    QVERIFY(fDialogs->AllAnswered());
    // The first answer moves the device from unknown to up, which must not start the command; that
    // is why only two lines are expected and not three.
    Deliver({Outcome(1, true)});
    MakeDown(1);
    Deliver({Outcome(1, true)});
    const auto lines = [&log] {
      QFile file(log);
      // The log does not exist until the command has run for the first time, so a failed open
      // means no lines yet.
      if (!file.open(QIODevice::ReadOnly)) return QStringList();
      QStringList read = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      read.sort();  // the two may run at once
      return read;
    };
    // Waits for at least two lines, so a surplus line does not hold up the wait but makes the
    // exact comparison after it fail.
    QVERIFY(QTest::qWaitFor([&] { return lines().size() >= 2; }, 10000));
    QCOMPARE(lines(), (QStringList{QStringLiteral("down B 127.0.0.2"), QStringLiteral("up B 127.0.0.2")}));
    QVERIFY(CloseMain());
  }

  void alertsDialogBrowseFillsTheCommand() {
    const QString program = Scratch(QStringLiteral("on-change.sh"));
    {
      // The file may stay empty, because it is only chosen and not run; it has to exist for the
      // file dialog to accept it.
      QFile file(program);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TOptions options;
    TAlertsDialog dialog(options);
    fDialogs->Expect(ChooseFile(program));
    dialog.btBrowseClick();
    QCOMPARE(dialog.edAlertCommand->text(), program);
    // A browse that is cancelled keeps what was there.
    fDialogs->Expect([](QWidget* AWidget) { static_cast<QDialog*>(AWidget)->reject(); });
    dialog.btBrowseClick();
    QCOMPARE(dialog.edAlertCommand->text(), program);
    dialog.SaveTo(options);
    QCOMPARE(options.AlertCommand(), program);
  }

  // A chosen program whose path has a blank is quoted, so that the setting starts that program.
  void alertsDialogBrowseQuotesAPathWithBlanks() {
    const QString program = Scratch(QStringLiteral("my scripts/on change.sh"));
    QDir().mkpath(QFileInfo(program).path());
    {
      QFile file(program);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TOptions options;
    TAlertsDialog dialog(options);
    fDialogs->Expect(ChooseFile(program));
    dialog.btBrowseClick();
    // Without the quotes the setting would be split at its two blanks into three words, and the
    // program to start would be a path ending in "my".
    QCOMPARE(dialog.edAlertCommand->text(), QLatin1Char('"') + program + QLatin1Char('"'));
    dialog.SaveTo(options);
    // Splitting the setting as a command line must give back the one path, with no quotes left in
    // it and no further arguments.
    QCOMPARE(QProcess::splitCommand(options.AlertCommand()), QStringList{program});
    // Browsing again starts in the program's folder, and a cancel keeps the quoted path.
    fDialogs->Expect([&program](QWidget* AWidget) {
      auto* browse = static_cast<QFileDialog*>(AWidget);
      // The folder can be found only if the quotes are taken off first, as the quoted text is not
      // a valid path.
      QCOMPARE(browse->directory().absolutePath(), QFileInfo(program).absolutePath());
      browse->reject();
    });
    dialog.btBrowseClick();
    QVERIFY(fDialogs->AllAnswered());
    QCOMPARE(dialog.edAlertCommand->text(), QLatin1Char('"') + program + QLatin1Char('"'));
  }

  // ---- The Events window ----

  void csvFieldsAreQuotedOnlyWhereNeeded_data() {
    // A field is quoted when it holds a comma, a quote or a line break, or when it begins or ends
    // with a blank; anything else is written as it is.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Router" << "Router";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    // One quote becomes four: it is doubled, and the field is put in quotes.
    QTest::newRow("only a quote") << "\"" << "\"\"\"\"";
    QTest::newRow("line feed") << "one\ntwo" << "\"one\ntwo\"";
    QTest::newRow("cr lf") << "one\r\ntwo" << "\"one\r\ntwo\"";
    // RFC 4180 does not require quotes here, but they protect the blank from readers that trim
    // unquoted fields.
    QTest::newRow("blank at the start") << " lead" << "\" lead\"";
    QTest::newRow("blank at the end") << "trail " << "\"trail \"";
    QTest::newRow("shell text stays text") << "$(reboot);`id`" << "$(reboot);`id`";
    QTest::newRow("not latin") << "Принтер ✓" << "Принтер ✓";
  }
  void csvFieldsAreQuotedOnlyWhereNeeded() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(CsvField(text), field);
    // And a whole export of an event so named reads back as the name, in one row.
    const QByteArray csv = EventsCsv({{Start, "127.0.0.1", text, "up", "down", 0}});
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(csv));
    // The header and one event. A name with a line break must not add a row, nor one with a comma
    // a column.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].size(), 6);
    QCOMPARE(rows[1][2], text);
  }

  void eventsWindowFiltersByDeviceAndState_data() {
    QTest::addColumn<QString>("device");  // the address chosen; empty: all
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("shown");  // address@seconds, newest first
    // The two entries at second 9 were recorded at 9500 and 9000 ms, so the NAS comes before the
    // router.
    QTest::newRow("all") << "" << "" << QStringList{"127.0.0.3@9", "127.0.0.1@9", "127.0.0.1@3", "127.0.0.2@2", "127.0.0.1@1"};
    QTest::newRow("one device") << "127.0.0.1" << "" << QStringList{"127.0.0.1@9", "127.0.0.1@3", "127.0.0.1@1"};
    QTest::newRow("one state") << "" << "down" << QStringList{"127.0.0.1@3", "127.0.0.2@2"};
    QTest::newRow("both") << "127.0.0.1" << "up" << QStringList{"127.0.0.1@9", "127.0.0.1@1"};
    QTest::newRow("nothing matches") << "127.0.0.3" << "down" << QStringList{};
  }
  void eventsWindowFiltersByDeviceAndState() {
    QFETCH(QString, device);
    QFETCH(QString, state);
    QFETCH(QStringList, shown);
    const QString path = Scratch(QStringLiteral("filters.sqlite"));
    // The file is written for the first row only and shared by the rest, which just read it;
    // writing again would record the events twice.
    if (!QFile::exists(path)) WriteEvents(path, SampleEvents());
    TfmEvents window(path);
    // Watches the model while the filters change it, and reports broken row counts or signals as
    // test failures.
    const QAbstractItemModelTester tester(window.grEvents->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    window.show();
    // The lists of devices and states are known only after the first reading, so they must not be
    // checked or used before it.
    QVERIFY(WaitShown(window));
    QCOMPARE(window.cbDevice->count(), 4);  // all, and the three devices with events
    QCOMPARE(window.cbDevice->itemText(2), QStringLiteral("Printer, \"hall\" (127.0.0.2)"));
    QCOMPARE(window.cbState->count(), 3);   // all, down, up
    // The entry is found by the address stored with it, not by its label. An empty string finds
    // the entry for all devices.
    window.cbDevice->setCurrentIndex(window.cbDevice->findData(device));
    window.cbState->setCurrentIndex(window.cbState->findData(state));
    QVERIFY(WaitShown(window));
    QCOMPARE(window.ChosenFilter().Target, device);
    QCOMPARE(window.ChosenFilter().State, state);
    QCOMPARE(window.Log().Filter.Target, device);  // what is shown is what was asked last
    QCOMPARE(window.Log().Filter.State, state);
    QCOMPARE(ShownTimes(window), shown);
    QCOMPARE(window.grEvents->model()->rowCount(), static_cast<int>(shown.size()));
    QCOMPARE(window.lbCount->text(), QStringLiteral("%1 events").arg(shown.size()));
    // The choices must not shrink to what the filter lets through, or the user could not go from
    // one device straight to another.
    QVERIFY(window.cbDevice->count() == 4 && window.cbState->count() == 3);  // the lists stay whole
  }

  void eventsWindowExportsWhatItShows() {
    const QString path = Scratch(QStringLiteral("export.sqlite"));
    WriteEvents(path, SampleEvents());
    TfmEvents window(path);
    window.show();
    QVERIFY(WaitShown(window));
    window.cbDevice->setCurrentIndex(window.cbDevice->findData(QStringLiteral("127.0.0.2")));
    QVERIFY(WaitShown(window));
    const QString csv = Scratch(QStringLiteral("events-printer.csv"));
    fDialogs->Expect(ChooseFile(csv));
    window.btExportCsv->click();
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Fixes the format byte for byte: the column names, CRLF line ends, UTC times with
    // milliseconds, and the name quoted with its quotes doubled. Only the chosen device's event is
    // there.
    QCOMPARE(bytes, QByteArray("time,address,name,old_state,new_state,outage_s\r\n"
                               "2026-03-01T08:00:02.000Z,127.0.0.2,\"Printer, \"\"hall\"\"\",unknown,down,0\r\n"));
    // All of them: the outage in seconds on the way up.
    window.cbDevice->setCurrentIndex(0);
    QVERIFY(WaitShown(window));
    const QString all = Scratch(QStringLiteral("events-all.csv"));
    fDialogs->Expect(ChooseFile(all));
    window.btExportCsv->click();
    QFile allFile(all);
    QVERIFY(allFile.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(allFile.readAll()));
    // The header and five events. Newest first, row 1 is the NAS, and row 2 is the router coming
    // up, with its 6000 ms outage written as 6 seconds.
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows[2], (QStringList{"2026-03-01T08:00:09.000Z", "127.0.0.1", "Router", "down", "up", "6"}));
  }

  void eventsWindowBoundsWhatItReads() {
    const QString path = Scratch(QStringLiteral("many.sqlite"));
    QList<THistoryEvent> events;
    for (int i = 0; i < 30; ++i) events.append({Start + i * 1000, "127.0.0.1", "R", "up", "down", 0});
    WriteEvents(path, events);
    // With 30 events and a limit of 10, those numbered 20 to 29 are kept, and Truncated tells that
    // older ones were left out.
    const TEventLog bounded = ReadEventLog(path, {}, 10);
    QCOMPARE(int(bounded.Events.size()), 10);
    QVERIFY(bounded.Truncated);
    QCOMPARE(bounded.Events.front().At, Start + 29 * 1000);  // the newest kept
    // Exactly as many events as the limit is not a truncation, so the reader must not conclude
    // that more exist just because the limit was reached.
    const TEventLog exact = ReadEventLog(path, {}, 30);
    QCOMPARE(int(exact.Events.size()), 30);
    QVERIFY(!exact.Truncated);
    const TEventLog missing = ReadEventLog(Scratch(QStringLiteral("none.sqlite")), {});
    QVERIFY(missing.Events.empty());
    // A missing file has to be told apart from a history without events, hence a message and not
    // merely an empty list.
    QVERIFY(!missing.Problem.isEmpty());
  }

  void eventsWindowFromTheToolsMenuIsOneAndLeavesTheSettingsAlone() {
    const QByteArray before = Baseline(Devices);
    // Written before the window starts, so that its own store finds the file already there.
    WriteEvents(DefaultHistoryPath(), SampleEvents());
    StartMain();
    fWindow->mnEvents->trigger();
    auto windows = fWindow->findChildren<TfmEvents*>();
    QCOMPARE(windows.size(), 1);
    TfmEvents* events = windows.front();
    QVERIFY(WaitShown(*events));
    QCOMPARE(int(events->Model().Events().size()), 5);  // the file the window's store records into
    // Moved and resized so that the final comparison can show that the Events window's position
    // and size do not get into the settings file.
    events->move(events->pos() + QPoint(37, 41));
    events->resize(events->size() + QSize(53, 29));
    fWindow->mnEvents->trigger();  // raised, not a second one
    QCOMPARE(fWindow->findChildren<TfmEvents*>().size(), 1);
    QVERIFY(CloseMain());
    QCOMPARE(ReadSettings(), before);
  }

  void eventsWindowShowsNewChangesOfTheRunningProgram() {
    WriteSettings(Devices);
    StartMain();
    fWindow->mnEvents->trigger();
    TfmEvents* events = fWindow->findChild<TfmEvents*>();
    QVERIFY(events);
    QVERIFY(WaitShown(*events));
    // init removed the history, so the window begins empty and the two changes counted below can
    // only come from this run.
    QCOMPARE(int(events->Model().Events().size()), 0);
    Deliver({Outcome(1, true)});  // B: unknown to up
    // Three lost pings make a single change, so the list gets one event for C and not three.
    MakeDown(2);                  // C: unknown to down
    auto shown = [events] {
      QStringList changes;
      for (const THistoryEvent& event : events->Model().Events())
        changes.append(QStringLiteral("%1:%2>%3").arg(event.Name, event.OldState, event.NewState));
      return changes;
    };
    // Nothing is clicked between the changes and the check, so the window has to pick them up by
    // itself.
    QVERIFY2(QTest::qWaitFor([&] { return shown().size() == 2; }, 15000), qPrintable(shown().join(' ')));
    // The newest comes first, so C, which changed last, is ahead of B.
    QCOMPARE(shown(), (QStringList{"C:unknown>down", "B:unknown>up"}));
  }

  // ---- The tray icon ----

  void trayFollowsTheScanAndTheVerdicts_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("down");  // devices made down, from the first
    QTest::addColumn<int>("colour");
    QTest::addColumn<QString>("tip");
    // The enumerators are passed as int, a type that QTest can hold in a column and print without
    // being taught it.
    const int grey = int(TTrayIcon::TColour::Grey), green = int(TTrayIcon::TColour::Green), red = int(TTrayIcon::TColour::Red);
    QTest::newRow("stopped") << int(psStopped) << 0 << grey << "Stopped";
    // A stopped scan knows nothing current about its devices, so grey and "Stopped" win over a
    // device that is down.
    QTest::newRow("stopped, one down") << int(psStopped) << 1 << grey << "Stopped";
    QTest::newRow("running, all up") << int(psRunning) << 0 << green << "0 of 3 down";
    QTest::newRow("running, one down") << int(psRunning) << 1 << red << "1 of 3 down";
    QTest::newRow("running, two down") << int(psRunning) << 2 << red << "2 of 3 down";
    // Pausing keeps the last verdicts: the colour still follows the number of devices down, and
    // only the tooltip gains a prefix.
    QTest::newRow("paused, all up") << int(psPaused) << 0 << green << "Paused: 0 of 3 down";
    QTest::newRow("paused, three down") << int(psPaused) << 3 << red << "Paused: 3 of 3 down";
  }
  void trayFollowsTheScanAndTheVerdicts() {
    QFETCH(int, status);
    QFETCH(int, down);
    QFETCH(int, colour);
    QFETCH(QString, tip);
    WriteSettings(WithOptions(Devices, QStringLiteral("<TrayIcon>true</TrayIcon>")));
    StartMain();
    TTrayIcon* tray = fWindow->TrayIcon();
    QVERIFY(tray);
    QVERIFY(!tray->IsShown());  // no tray on this platform
    // All devices answer first, so those not made down afterwards are known to be up and not still
    // unknown.
    for (int i = 0; i < 3; ++i) Deliver({Outcome(i, true)});
    for (int i = 0; i < down; ++i) MakeDown(i);
    fWindow->PingTimer->stop();  // no ping is sent: the state alone is under test
    fWindow->ScanCycle().SetPingStatus(TPingStatus(status));
    // Setting the status to running may start the timer again, so it is stopped a second time
    // before the event loop can let it fire.
    fWindow->PingTimer->stop();
    QCOMPARE(int(tray->Colour()), colour);
    QCOMPARE(tray->ToolTip(), tip);
    QCOMPARE(tray->SystemIcon().toolTip(), tip);
    QVERIFY(ButtonsMatchTray());
    // A device that comes up again counts no more.
    if (down > 0 && status != psStopped) {
      Deliver({Outcome(0, true)});
      // Builds the expected tooltip from the old one: "Paused: 3 of 3 down" becomes "Paused: 2 of
      // 3 down". A stopped scan shows no number, which is why it is left out above.
      const QString fewer = tip.replace(QStringLiteral("%1 of").arg(down), QStringLiteral("%1 of").arg(down - 1));
      QTRY_COMPARE_WITH_TIMEOUT(tray->ToolTip(), fewer, 5000);
    }
    fWindow->ScanCycle().SetPingStatus(psStopped);
  }

  void trayCountsOnlyListedDevices() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<TrayIcon>true</TrayIcon>")));
    StartMain();
    TTrayIcon* tray = fWindow->TrayIcon();
    // Takes down the third device, the one that is deleted further on.
    MakeDown(2);
    fWindow->ScanCycle().SetPingStatus(psPaused);
    QCOMPARE(tray->ToolTip(), QStringLiteral("Paused: 1 of 3 down"));
    fWindow->ScanCycle().SetPingStatus(psStopped);
    // The down device deleted: the list changed, so does the count.
    fWindow->grAddresses->SetRowEx(3);
    // Deleting asks for confirmation, so the answer has to be ready before the click.
    fDialogs->Expect(TDialogAnswerer::Ok());
    fWindow->btDelete->click();
    QCOMPARE(fWindow->Settings()->PingList.Count(), 2);
    fWindow->ScanCycle().SetPingStatus(psPaused);
    // The verdict on the deleted device must drop out of both numbers; counting all known verdicts
    // would still give 1 down.
    QCOMPARE(tray->ToolTip(), QStringLiteral("Paused: 0 of 2 down"));
    QCOMPARE(tray->Colour(), TTrayIcon::TColour::Green);
    fWindow->ScanCycle().SetPingStatus(psStopped);
  }

  void trayIconsHaveTheirColours_data() {
    QTest::addColumn<int>("colour");
    QTest::newRow("green") << int(TTrayIcon::TColour::Green);
    QTest::newRow("red") << int(TTrayIcon::TColour::Red);
    QTest::newRow("grey") << int(TTrayIcon::TColour::Grey);
  }
  void trayIconsHaveTheirColours() {
    QFETCH(int, colour);
    const auto which = TTrayIcon::TColour(colour);
    // The centre must have the full colour and the corner be transparent at each size, so a
    // smoothed edge must not reach either point. rgb() ignores transparency, so the centre is
    // compared by colour alone.
    for (const int size : {16, 22, 32}) {
      const QImage image = TTrayIcon::IconOf(which).pixmap(size, size).toImage();
      QCOMPARE(image.pixelColor(size / 2, size / 2).rgb(), TTrayIcon::ColourValue(which).rgb());
      QCOMPARE(image.pixelColor(0, 0).alpha(), 0);  // round, on a clear ground
    }
  }

  void trayCommandsActAsTheButtonsAndNotUnderAModalDialog() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<TrayIcon>true</TrayIcon>")));
    StartMain();
    TTrayIcon* tray = fWindow->TrayIcon();
    QVERIFY(tray->acRun->isEnabled() && !tray->acPause->isEnabled() && !tray->acStop->isEnabled());

    // A modal dialog is open: the commands are refused, the scan stays as it was.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Modal"), QStringLiteral("busy"), QMessageBox::Ok, fWindow.get());
    // The answerer passes over a dialog that has this property. Otherwise it would close the box,
    // or count it as unexpected, before the commands are tried.
    box.setProperty("answered", true);  // left alone by the answerer
    box.setWindowModality(Qt::ApplicationModal);
    // show returns at once, unlike exec, so the test can go on while the box blocks the window.
    box.show();
    QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    // The command is still enabled here, so the refusal has to come from the check for an open
    // modal dialog.
    tray->acRun->trigger();
    QCOMPARE(fWindow->PingStatus(), psStopped);
    tray->acQuit->trigger();
    QVERIFY(fWindow->isVisible());
    box.close();
    QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000));

    tray->acRun->trigger();
    // Keeps the scan from sending pings while its state stays at running for the checks.
    fWindow->PingTimer->stop();
    QCOMPARE(fWindow->PingStatus(), psRunning);
    QVERIFY(ButtonsMatchTray());
    tray->acPause->trigger();
    QCOMPARE(fWindow->PingStatus(), psPaused);
    QVERIFY(ButtonsMatchTray());
    tray->acStop->trigger();
    QCOMPARE(fWindow->PingStatus(), psStopped);
    QVERIFY(ButtonsMatchTray());
    // A disabled command does nothing, even when its signal comes.
    emit tray->PauseRequested();
    QCOMPARE(fWindow->PingStatus(), psStopped);
  }

  void trayQuitGoesThroughCloseAndAFailedSaveKeepsTheWindow() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<TrayIcon>true</TrayIcon>")));
    StartMain();
    TTrayIcon* tray = fWindow->TrayIcon();
    QVERIFY(QFile::remove(SettingsFile()));
    // A file cannot be written over a folder, so the save fails even for a user whom file
    // permissions would not stop.
    QVERIFY(QDir().mkpath(SettingsFile()));  // a folder where the file must go
    fDialogs->Expect(TDialogAnswerer::Ok());
    tray->acQuit->trigger();
    QVERIFY(fDialogs->AllAnswered());
    QCOMPARE(fDialogs->Seen.back().ClassName, QStringLiteral("QMessageBox"));
    QVERIFY(fWindow->isVisible());
    // The icon must survive a quit that failed, since quitting through it is tried again below.
    QVERIFY(fWindow->TrayIcon());
    QVERIFY(QDir(SettingsFile()).removeRecursively());
    tray->acQuit->trigger();
    QVERIFY(!fWindow->isVisible());
    // The file exists again and holds the tray option, so quitting from the tray saves just as
    // closing the window does.
    QVERIFY(ReadSettings().contains("<TrayIcon>"));
  }

  void trayClickRaisesTheWindow() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<TrayIcon>true</TrayIcon>")));
    StartMain();
    fWindow->showMinimized();
    QVERIFY(QTest::qWaitFor([this] { return fWindow->isMinimized(); }, 5000));
    // With no tray to click on, the signal is sent by hand; Trigger stands for a plain click.
    emit fWindow->TrayIcon()->SystemIcon().activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitFor([this] { return !fWindow->isMinimized() && fWindow->isVisible(); }, 5000));
  }
};

QTEST_MAIN(TestAlertsWindow)
#include "test_alerts_window.moc"
