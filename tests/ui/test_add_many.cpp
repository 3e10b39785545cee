// Add Many and its preview, in the dialog alone and from the main window; and the largest
// list the program holds saved and read back.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QToolButton>

#include <memory>
#include <new>

#include "main.h"
#include "about.h"
#include "uAdvStringGrid.h"
#include "uAddManyDialog.h"
#include "uPasteBox.h"
#include "uCsvFile.h"
#include "uDialogAnswerer.h"
#include "uMacMakers.h"
#include "uSettings.h"

namespace {

QString Lines(int ACount) {
  QString text;
  for (int i = 0; i < ACount; ++i) text += QStringLiteral("10.%1.%2.%3\n").arg(i >> 16).arg((i >> 8) & 0xFF).arg(i & 0xFF);
  return text;
}

// Reads the display text of one preview column, row by row. In the rows checked below, column 0
// holds the device's name, or "Line N" for a line that could not be read, and column 2 the remark.
// An empty preview gives an empty list, so a caller must be sure of a row before it takes last().
QStringList Column(const TfmAddMany& ADialog, int AColumn) {
  QStringList texts;
  const QAbstractItemModel* model = ADialog.grPreview->model();
  for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, AColumn).data().toString();
  return texts;
}

}  // namespace

// QTest calls initTestCase once, then init and cleanup around each test function and each of its
// data rows. The dialog tests build a TfmAddMany on the stack; those from the main window go
// through Start, which leaves the window in fWindow for cleanup to close.
class TestAddMany : public QObject {
  Q_OBJECT

 private:
  // The temporary folders last as long as the test object, so files in fFiles stay from one data
  // row to the next until they are overwritten.
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;
  QTemporaryDir fFiles;
  // Made anew by init. A test tells it beforehand which dialogs will come and how to answer them;
  // cleanup then checks that all of them came and no others.
  std::unique_ptr<TDialogAnswerer> fDialogs;
  // Null in the tests that use the dialog alone. It is declared after fDialogs, so it is also
  // destroyed before it.
  std::unique_ptr<TfmMain> fWindow;

  // The folder of the settings file below the redirected configuration home. Its last part must
  // equal the application name that initTestCase sets.
  QString Folder() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/"); }

  // Truncate lets each data row replace the file of the row before. A failed check here returns
  // only from this helper: the test is marked as failed, but its caller runs on.
  void WriteFile(const QString& APath, const QByteArray& ABytes) {
    QFile file(APath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(ABytes), qint64(ABytes.size()));
  }

  // Pastes AText, previews it and waits for the preview.
  static bool Preview(TfmAddMany& ADialog, const QString& AText) {
    // Replaces the whole text, so a second call on the same dialog previews only the new text.
    ADialog.edLines->setPlainText(AText);
    ADialog.btPreview->click();
    // qWaitFor keeps the event loop running, which the worker's result needs to reach the dialog.
    // False means that the preview was still being built after 20 seconds.
    return QTest::qWaitFor([&] { return !ADialog.Building(); }, 20000);
  }

  // An answer for the Add Many dialog: previews AText and adds; closes the dialog whatever
  // fails, so that a failure cannot hang the test.
  static TDialogAnswerer::TAnswer PreviewAndAdd(const QString& AText) {
    // The text is captured by value, because the answer runs later, once the dialog has opened.
    return [AText](QWidget* AWidget) {
      auto* dialog = qobject_cast<TfmAddMany*>(AWidget);
      // A refused or empty preview leaves the button disabled; then nothing is clicked and the
      // next line closes the dialog, so the same answer serves both accepted and refused pastes.
      if (dialog && Preview(*dialog, AText) && dialog->btAddDevices->isEnabled()) dialog->btAddDevices->click();
      if (AWidget->isVisible()) AWidget->close();
    };
  }

  // Writes a settings file with these devices and then builds the window, in that order, so that
  // the window finds the file. Running is 0, so the tests begin with a stopped scan. The returned
  // reference is valid until cleanup resets fWindow.
  TfmMain& Start(const QList<QPair<QString, QString>>& ADevices) {
    QDir().mkpath(Folder());
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Misc><PingTimeout>300</PingTimeout>"
        "<ScanInterval>1</ScanInterval><Running>0</Running></Misc><PingList>");
    // Escaping keeps quotes, ampersands and angle brackets from ending the attribute or breaking
    // the XML. Both values go into one arg call, so a "%2" inside an address would not be taken
    // for a placeholder.
    for (const auto& [name, address] : ADevices)
      xml += QStringLiteral("<Ping IP=\"%1\" Name=\"%2\"/>").arg(address.toHtmlEscaped(), name.toHtmlEscaped());
    xml += QStringLiteral("</PingList></Settings>");
    WriteFile(Folder() + QStringLiteral("Settings.xml"), xml.toUtf8());
    fWindow = std::make_unique<TfmMain>();
    fWindow->SetAboutBox(new TfmAbout(fWindow.get()));
    fWindow->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return *fWindow;
  }

  // Reads the list the settings hold, not the grid, so it shows what a save would write. It gives
  // addresses when AAddresses is true, and names otherwise.
  QStringList ListTexts(bool AAddresses) {
    QStringList texts;
    const TPingList& list = fWindow->Settings()->PingList;
    for (int i = 0; i < list.Count(); ++i) texts << (AAddresses ? list.GetItem(i)->IP : list.GetItem(i)->Name());
    return texts;
  }

 private slots:
  // The variables must be set before the first window or settings object looks up its paths, or
  // the tests would read and write the user's own files. Without an explicit name Qt would use the
  // executable's name, and Folder() would point elsewhere.
  void initTestCase() {
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
  }
  void init() { fDialogs = std::make_unique<TDialogAnswerer>(); }
  // The window goes first, so that a dialog opened by its closing is still met and counted by the
  // answerer. If a check fails, the last reset is not reached, but init replaces the object
  // anyway.
  void cleanup() {
    if (fWindow && fWindow->isVisible()) fWindow->close();
    fWindow.reset();
    QVERIFY2(fDialogs->AllAnswered(), "a dialog that the test answers never opened");
    QCOMPARE(fDialogs->Unexpected, 0);
    fDialogs.reset();
  }

  // ---- The dialog alone ----

  void previewListsDevicesDuplicatesAndUnreadableLines() {
    TfmAddMany dialog({QStringLiteral("10.0.0.1")});
    QVERIFY(!dialog.btAddDevices->isEnabled());  // nothing previewed yet
    QVERIFY(Preview(dialog, "10.0.0.1\nprinter, 10.0.0.2\n10.0.0.3-4\n10.0.0.3\nfd77::/64\n"));
    QCOMPARE(Column(dialog, 0), (QStringList{"10.0.0.1", "printer", "10.0.0.3", "10.0.0.4", "10.0.0.3", "Line 5"}));
    // The count in the remark is 2 to the power of 64, too large for a 64-bit integer, so the text
    // must not come from an overflowed number. A /112 leaves 16 bits, which is the 65,536 named as
    // the most.
    QCOMPARE(Column(dialog, 2), (QStringList{"Duplicate", "", "", "", "Duplicate",
                                             "a /64 block of 18,446,744,073,709,551,616 addresses; at most 65,536 "
                                             "are added at once (/112 and longer)"}));
    QVERIFY(dialog.lbSummary->text().contains(u"3 devices will be added"));
    QVERIFY(dialog.lbSummary->text().contains(u"2 duplicates are skipped"));
    QVERIFY(dialog.lbSummary->text().contains(u"1 lines are unreadable"));
    QVERIFY(dialog.btAddDevices->isEnabled());
    QCOMPARE(dialog.Devices().size(), std::size_t(3));
    // Devices() follows the check box without a new preview: the 3 new devices and the 2
    // duplicates make 5. The unreadable line is in neither count.
    dialog.cbAddDuplicates->setChecked(true);
    QCOMPARE(dialog.Devices().size(), std::size_t(5));
  }

  void editingThePasteOutdatesThePreview() {
    TfmAddMany dialog({});
    QVERIFY(Preview(dialog, "10.0.0.1\n"));
    QVERIFY(dialog.btAddDevices->isEnabled());
    dialog.edLines->appendPlainText(QStringLiteral("10.0.0.2"));
    QVERIFY(!dialog.btAddDevices->isEnabled());
    QVERIFY(dialog.Devices().empty());
  }

  // The paste and the resulting list are each limited to 65,536, and the limit itself is allowed:
  // 65,535 + 2 = 65,537 is refused, 65,534 + 2 = 65,536 is taken. An empty message stands for an
  // accepted paste.
  void limitsAreRefusedWithAMessage_data() {
    QTest::addColumn<int>("listCount");
    QTest::addColumn<int>("pasted");
    QTest::addColumn<QString>("message");
    QTest::newRow("over at once") << 0 << 65537 << "More than 65,536 addresses at once";
    QTest::newRow("list over") << 65535 << 2 << "The list would hold 65,537 devices";
    QTest::newRow("at the limit") << 65534 << 2 << "";
  }
  void limitsAreRefusedWithAMessage() {
    QFETCH(int, listCount);
    QFETCH(int, pasted);
    QFETCH(QString, message);
    QStringList list;
    // Names such as host0 cannot match the 10.x addresses from Lines, so no pasted line drops out
    // as a duplicate and the sums stay exact.
    for (int i = 0; i < listCount; ++i) list << QStringLiteral("host%1").arg(i);
    TfmAddMany dialog(list);
    QVERIFY(Preview(dialog, Lines(pasted)));
    if (message.isEmpty()) {
      QVERIFY(dialog.btAddDevices->isEnabled());
      QCOMPARE(dialog.Devices().size(), std::size_t(pasted));
    } else {
      QVERIFY2(dialog.lbSummary->text().contains(message), qPrintable(dialog.lbSummary->text()));
      QVERIFY(!dialog.btAddDevices->isEnabled());
    }
  }

  // A 65,536-address block is read on a worker and shown whole.
  void aFullPasteIsPreviewedWhole() {
    TfmAddMany dialog({});
    QVERIFY(Preview(dialog, "10.0.0.0/16\n10.1.0.0/31\n"));
    // The count works out because the /16 gives 65,534 devices, without its first and last
    // address, and the /31 gives both of its two: 65,536 together, exactly the limit.
    QCOMPARE(dialog.grPreview->model()->rowCount(), 65536);
    QVERIFY(dialog.btAddDevices->isEnabled());
  }

  // The rows with names must be read in full; those with an empty list must be refused with a
  // message that tells why.
  void importReadsACsvFileOrSaysWhyNot_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("message");
    // Tests three rules at once: the header is not a device, doubled quotes become one, and a line
    // break inside quotes belongs to the name instead of ending the record.
    QTest::newRow("export format") << QByteArray("Name,Address\r\n\"a, \"\"b\"\"\",10.0.0.1\r\n\"two\r\nlines\",host.example\r\n")
                                   << QStringList{"a, \"b\"", "two\r\nlines"} << "2 devices will be added";
    QTest::newRow("no header") << QByteArray("r,10.0.0.1\n") << QStringList{"r"} << "1 devices";
    // The byte E9 opens a three-byte sequence in UTF-8, but a comma follows, so the file cannot be
    // decoded.
    QTest::newRow("latin1") << QByteArray("caf\xe9,10.0.0.1\n") << QStringList{} << "not UTF-8";
    QTest::newRow("broken quotes") << QByteArray("\"a,10.0.0.1\n") << QStringList{} << "never closed";
  }
  void importReadsACsvFileOrSaysWhyNot() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(QString, message);
    const QString path = fFiles.filePath(QStringLiteral("import.csv"));
    WriteFile(path, bytes);
    TfmAddMany dialog({});
    dialog.ImportFile(path);
    // The file is read in the background, so the summary means nothing until Building() turns
    // false.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Building(), 20000);
    QVERIFY2(dialog.lbSummary->text().contains(message), qPrintable(dialog.lbSummary->text()));
    QStringList shown;
    for (const TPreviewDevice& device : dialog.Devices()) shown << device.Name;
    QCOMPARE(shown, names);
    // The button is enabled exactly when there is something to add, so a refused file cannot be
    // confirmed.
    QCOMPARE(dialog.btAddDevices->isEnabled(), !names.isEmpty());
  }

  void importOfAMissingFileSaysSo() {
    TfmAddMany dialog({});
    dialog.ImportFile(fFiles.filePath(QStringLiteral("missing.csv")));
    // Waits for the file's name in the summary as well as for the end of the reading, so that the
    // summary of the still empty dialog does not pass.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Building() && dialog.lbSummary->text().contains(u"missing.csv"), 20000);
    QVERIFY(!dialog.btAddDevices->isEnabled());
  }

  // ---- Hostile pastes and files: refused with the line named, nothing added ----

  void hostileTextsAreRefusedNamingTheLine_data() {
    QTest::addColumn<QString>("paste");
    QTest::addColumn<QString>("message");
    QTest::newRow("a 10 MB line") << QString(10 * 1024 * 1024, u'a') << "longer than 1,048,576 characters (line 1 ";
    QTest::newRow("a long name over a block")
        << QStringLiteral("10.0.0.1\n") + QString(1000, u'n') + QStringLiteral(", 10.0.0.0/16") << "Line 2:";
  }
  void hostileTextsAreRefusedNamingTheLine() {
    QFETCH(QString, paste);
    QFETCH(QString, message);
    TfmAddMany dialog({});
    QVERIFY(Preview(dialog, paste));
    QVERIFY2(dialog.lbSummary->text().contains(message), qPrintable(dialog.lbSummary->text().left(300)));
    // The message must not carry the offending text along: a quoted 10 MB line would swell the
    // label.
    QVERIFY(dialog.lbSummary->text().size() < 400);
    QVERIFY(!dialog.btAddDevices->isEnabled());
    QVERIFY(dialog.Devices().empty());
  }

  // A paste over the bound never reaches the box (laying it out would stall the window); what
  // the box held stays, and the refusal names the line of the whole text that passes the bound.
  void aPasteOverTheBoundNeverReachesTheBox_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("message");
    QTest::newRow("a 10 MB line") << QString() << QString(10 * 1024 * 1024, u'a') << "(line 1 passes";
    // The pasted text alone has exactly 1,048,576 characters, which is still within the bound.
    // Only with the 18 characters already held does it pass, so the check has to count both.
    QTest::newRow("after two lines") << QStringLiteral("10.0.0.1\n10.0.0.2\n") << QString(1024 * 1024, u'a')
                                     << "(line 3 passes";
    QTest::newRow("its third line passes") << QStringLiteral("10.0.0.1")
                                           << QStringLiteral("\n\n") + QString(1024 * 1024, u'a') << "(line 3 passes";
  }
  void aPasteOverTheBoundNeverReachesTheBox() {
    QFETCH(QString, held);
    QFETCH(QString, pasted);
    QFETCH(QString, message);
    TfmAddMany dialog({});
    dialog.edLines->setPlainText(held);
    // setPlainText leaves the cursor at the start; without this move the paste would go before the
    // held text and the line numbers would differ.
    dialog.edLines->moveCursor(QTextCursor::End);
    QGuiApplication::clipboard()->setText(pasted);
    dialog.edLines->paste();
    QVERIFY(QTest::qWaitFor([&] { return !dialog.Building(); }, 20000));
    QCOMPARE(dialog.edLines->toPlainText(), held);
    QVERIFY2(dialog.lbSummary->text().contains(message), qPrintable(dialog.lbSummary->text().left(300)));
    QVERIFY(!dialog.btAddDevices->isEnabled());
  }
  // The counterpart to the refusals above: a small paste must pass through the same check
  // unchanged.
  void aPasteWithinTheBoundIsTaken() {
    TfmAddMany dialog({});
    QGuiApplication::clipboard()->setText(QStringLiteral("10.0.0.1\n10.0.0.2"));
    dialog.edLines->paste();
    QCOMPARE(dialog.edLines->toPlainText(), QStringLiteral("10.0.0.1\n10.0.0.2"));
  }

  // The name is refused on its own line; the line before it is still added.
  void aHundredKilobyteNameOverASlash16IsAnUnreadableLine() {
    TfmAddMany dialog({});
    // The name has 102,400 characters, far over the limit of 1,024 for one name, so the line fails
    // before its block is spread out.
    QVERIFY(Preview(dialog, QStringLiteral("10.0.0.1\n") + QString(100 * 1024, u'n') + QStringLiteral(", 10.0.0.0/16\n")));
    QCOMPARE(dialog.Devices().size(), std::size_t(1));
    QCOMPARE(Column(dialog, 0).last(), QStringLiteral("Line 2"));
    QVERIFY(Column(dialog, 2).last().contains(u"more than 1,024 characters"));
  }

  void hostileFilesAreRefusedNamingTheLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // A file of exactly the permitted size gets past the size check, so the limit on fields has to
    // stop it; the next row is stopped by its size.
    QTest::newRow("commas") << QByteArray(MaxCsvBytes, ',') << "Line 1: a record of more than 16 fields";
    QTest::newRow("64 MB of commas") << QByteArray(64 * 1024 * 1024, ',') << "larger than 8 MB";
    // Ranges and blocks work in files as they do in pastes. This row and the next are not refused
    // as a whole: one adds three devices, the other marks only its second line.
    QTest::newRow("a range") << QByteArray("lab,10.0.0.1-3\n") << "3 devices will be added";
    QTest::newRow("a block with host bits") << QByteArray("a,10.0.0.1\nb,10.0.0.7/24\n") << "1 lines are unreadable";
    QTest::newRow("the whole internet") << QByteArray("all,0.0.0.0/0\n") << "More than 65,536 addresses at once (line 1";
  }
  void hostileFilesAreRefusedNamingTheLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString path = fFiles.filePath(QStringLiteral("hostile.csv"));
    WriteFile(path, bytes);
    TfmAddMany dialog({});
    dialog.ImportFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Building(), 20000);
    QVERIFY2(dialog.lbSummary->text().contains(message), qPrintable(dialog.lbSummary->text()));
  }

  // A device tells no size and never ends: read to the bound, not forever.
  void importOfADeviceStopsAtTheBound() {
    // Called directly, without dialog or worker, so the bound has to lie in the reader itself.
    const TAddManyPreview preview = ReadImportFile(QStringLiteral("/dev/zero"), {});
    QVERIFY2(preview.Refusal.contains(u"larger than 8 MB"), qPrintable(preview.Refusal));
  }

  // A reading that ran out of memory on the worker: an error box, and the dialog goes on.
  void aReadingOutOfMemoryIsAnErrorBox() {
    TfmAddMany dialog({});
    // A good preview comes first, so that the later check for empty Devices() shows that the
    // failed reading also cleared the older result.
    QVERIFY(Preview(dialog, "10.0.0.1\n"));
    fDialogs->Expect(TDialogAnswerer::Ok());
    // The exception travels inside the future and is thrown again where the result is fetched, so
    // the dialog has to catch it on its own thread.
    dialog.StartPreview(QtConcurrent::run([]() -> TAddManyPreview { throw std::bad_alloc(); }));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Building(), 20000);
    QTRY_VERIFY(fDialogs->AllAnswered());
    QCOMPARE(fDialogs->Seen.at(0).ClassName, QStringLiteral("QMessageBox"));
    QVERIFY(fDialogs->Seen.at(0).Label.contains(u"memory"));
    QVERIFY(dialog.Devices().empty());
    QVERIFY(!dialog.btAddDevices->isEnabled());
    QVERIFY(Preview(dialog, "10.0.0.2\n"));
    QCOMPARE(dialog.Devices().size(), std::size_t(1));
  }

  // ---- From the main window ----

  void confirmedPreviewAppendsTheRowsAndSkipsDuplicates() {
    TfmMain& w = Start({{"Local", "127.0.0.1"}});
    // The answer must be registered before the trigger, which returns only after the dialog has
    // closed.
    fDialogs->Expect(PreviewAndAdd("Router, 10.0.0.1\n127.0.0.1\n10.0.0.5-6\n"));
    w.mnAddMany->trigger();
    QCOMPARE(ListTexts(false), (QStringList{"Local", "Router", "10.0.0.5", "10.0.0.6"}));
    QCOMPARE(ListTexts(true), (QStringList{"127.0.0.1", "10.0.0.1", "10.0.0.5", "10.0.0.6"}));
    // Four devices and the header row.
    QCOMPARE(w.grAddresses->RowCount(), 5);
  }

  // Over the paste's bound, and a long name over a block before it.
  void aRefusedPasteAddsNothingToTheList() {
    TfmMain& w = Start({{"Local", "127.0.0.1"}});
    // The first line alone would be refused, and the loop then pads the text until it is also
    // longer than MaxPasteLength. Either way the button stays disabled and the answer closes the
    // dialog.
    QString paste = QString(1000, u'n') + QStringLiteral(", 10.0.0.0/16\n");
    while (paste.size() <= MaxPasteLength) paste += QStringLiteral("10.0.0.1\n");
    fDialogs->Expect(PreviewAndAdd(paste));
    w.mnAddMany->trigger();
    QCOMPARE(ListTexts(true), (QStringList{"127.0.0.1"}));
  }

  // The preview is finished and could be added, so an unchanged list shows that closing the dialog
  // does not count as confirming it.
  void cancelAddsNothing() {
    TfmMain& w = Start({{"Local", "127.0.0.1"}});
    fDialogs->Expect([](QWidget* AWidget) {
      auto* dialog = qobject_cast<TfmAddMany*>(AWidget);
      if (dialog) Preview(*dialog, "10.0.0.1\n");
      AWidget->close();
    });
    w.mnAddMany->trigger();
    QCOMPARE(ListTexts(true), (QStringList{"127.0.0.1"}));
  }

  void addManyIsInBothMenusAndOnlyWhileStopped() {
    TfmMain& w = Start({{"Local", "127.0.0.1"}});
    QVERIFY(w.pmGrid->actions().contains(w.mnAddMany));
    QVERIFY(w.pmTools->actions().contains(w.mnAddMany));
    QVERIFY(w.pmGrid->actions().contains(w.mnExport));
    // Opening the menu emits aboutToShow, which gives the window its chance to bring the entries
    // up to date before they are checked.
    w.pmTools->popup(QPoint(0, 0));
    w.pmTools->hide();
    QVERIFY(w.mnAddMany->isEnabled());
    w.btPingRun->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psRunning, 5000);
    w.pmTools->popup(QPoint(0, 0));
    w.pmTools->hide();
    QVERIFY(!w.mnAddMany->isEnabled());
    w.mnAddManyClick();  // no dialog opens: the answerer would count it as unexpected
    // Stops the scan again and waits for it, so that cleanup does not close a window that is still
    // scanning.
    w.btPingStop->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psStopped, 5000);
  }

  // ---- The maker in the MAC cell's tooltip ----

  // Against the registry this machine has (ieee-data): the first MA-L block of oui.csv.
  void theMacCellsTooltipNamesTheMaker() {
    const auto makers = TMacMakers::Read();
    QFile oui(QStringLiteral("/usr/share/ieee-data/oui.csv"));
    if (makers->Count() == 0 || !oui.open(QIODevice::ReadOnly)) QSKIP("ieee-data is not installed");
    oui.readLine();
    // The second field of the first data row is the block, six hex digits; 001122 would give the
    // address 00:11:22:01:02:03 below. The line read before this one is the header.
    const QString block = QString::fromUtf8(oui.readLine()).section(u',', 1, 1);
    QCOMPARE(block.size(), 6);
    const QString mac = QStringLiteral("%1:%2:%3:01:02:03").arg(block.mid(0, 2), block.mid(2, 2), block.mid(4, 2));
    QVERIFY(!makers->Maker(mac).isEmpty());

    TfmMain& w = Start({{"One", "127.0.0.1"}, {"Two", "127.0.0.2"}});
    w.SetCells(ColMAC, 2, mac);  // as the scan writes a MAC it found
    // The maker may arrive after the cell is written, hence the wait. It also makes the empty hint
    // checked next meaningful, as by then makers are known to be shown.
    QTRY_COMPARE_WITH_TIMEOUT(w.grAddresses->CellHint(ColMAC, 2), makers->Maker(mac), 10000);
    w.SetCells(ColMAC, 1, QStringLiteral("02:00:00:00:00:01"));  // locally administered: no maker
    QCOMPARE(w.grAddresses->CellHint(ColMAC, 1), QString());
  }

  // ---- Imported names through the settings file ----

  // Whatever a CSV import may put into a name must come back from the settings file as it was.
  void importedNamesSaveAndReadBack() {
    // XML turns raw tabs and line breaks in an attribute into blanks when it is read, so these
    // names survive only if the file holds them as character references.
    const QByteArray csv =
        "Name,Address\r\n\"crlf\r\ninside\",10.0.0.1\r\n\"lf\ninside\",10.0.0.2\r\n\"cr\rinside\",10.0.0.3\r\n"
        "\"tab\tinside\",10.0.0.4\r\n\"quote \"\" & <amp>\",10.0.0.5\r\n";
    const QString path = fFiles.filePath(QStringLiteral("names.csv"));
    WriteFile(path, csv);
    const TAddManyPreview preview = ReadImportFile(path, {});
    QVERIFY2(preview.Refusal.isEmpty(), qPrintable(preview.Refusal));
    QCOMPARE(preview.Devices.size(), std::size_t(5));
    QTemporaryDir dir;
    TSettings settings;
    settings.FileName = dir.filePath(QStringLiteral("Settings.xml"));
    settings.SetDefaults();
    AppendDevices(settings.PingList, DevicesToAdd(preview, false));
    settings.Save();
    TSettings loaded;
    loaded.FileName = settings.FileName;
    loaded.Load();
    QCOMPARE(loaded.PingList.Count(), 5);
    for (int i = 0; i < 5; ++i) QCOMPARE(loaded.PingList.GetItem(i)->Name(), settings.PingList.GetItem(i)->Name());
  }

  // ---- The largest list ----

  void aListAtTheLimitSavesAndReadsBack() {
    QTemporaryDir dir;
    TSettings settings;
    settings.FileName = dir.filePath(QStringLiteral("Settings.xml"));
    settings.SetDefaults();
    // The /16 and /31 make 65,534 + 2 devices, the full list, and the name needs escaping in every
    // one of the block's entries.
    const TAddManyPreview preview = BuildAddManyPreview(ReadAddressLines("awkward \"<&>\", 10.0.0.0/16\n10.1.0.0/31\n"), {});
    QVERIFY(preview.Refusal.isEmpty());
    AppendDevices(settings.PingList, DevicesToAdd(preview, false));
    QCOMPARE(settings.PingList.Count(), 65536);
    settings.Save();
    TSettings loaded;
    loaded.FileName = settings.FileName;
    loaded.Load();
    QCOMPARE(loaded.PingList.Count(), 65536);
    // Samples both ends, the middle and the seam: 65533 is the last of the /16, and 65534 and
    // 65535 are the two of the /31.
    for (int i : {0, 1, 30000, 65533, 65534, 65535}) {
      QCOMPARE(loaded.PingList.GetItem(i)->IP, settings.PingList.GetItem(i)->IP);
      QCOMPARE(loaded.PingList.GetItem(i)->Name(), settings.PingList.GetItem(i)->Name());
    }
    QCOMPARE(loaded.PingList.GetItem(65535)->IP, QStringLiteral("10.1.0.1"));
    // and no more may join it
    QVERIFY(!ListLimitRefusal(loaded.PingList.Count(), 1).isEmpty());
  }
};

// Creates the QApplication before the test object and runs the slots. The moc file has to be
// included here because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestAddMany)
#include "test_add_many.moc"
