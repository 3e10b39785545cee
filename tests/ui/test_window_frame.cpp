// The real main window under a real window manager (Xvfb and openbox, through
// with_window_manager): where its outer frame lands for a given settings file, and what the
// file holds after the window is closed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

#include "about.h"
#include "main.h"
#include "uXMLDocument.h"

namespace {

// Waits for the window manager: bounded, so that a fault fails instead of hanging.
constexpr int FrameWait = 5000;

// The fmMain element of the settings file.
struct TSavedFrame {
  QRect Frame;
  bool Maximised = false;
};

QString Element(int ATop, int ALeft, int AHeight, int AWidth, bool AMaximised) {
  return QStringLiteral("<fmMain Top=\"%1\" Left=\"%2\" Height=\"%3\" Width=\"%4\" Open=\"0\" Maximised=\"%5\"/>")
      .arg(ATop)
      .arg(ALeft)
      .arg(AHeight)
      .arg(AWidth)
      .arg(AMaximised ? "-1" : "0");
}

QString Describe(const QRect& ARect) {
  return QStringLiteral("%1,%2 %3x%4").arg(ARect.left()).arg(ARect.top()).arg(ARect.width()).arg(ARect.height());
}

}  // namespace

class TestWindowFrame : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;  // the history file's folder
  std::unique_ptr<TfmMain> fWindow;

  QString SettingsFile() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/Settings.xml"); }

  // A settings file with no devices and the given fmMain element; an empty AElement writes
  // no file at all.
  void WriteSettings(const QString& AElement) {
    if (AElement.isEmpty()) return;
    QDir().mkpath(QFileInfo(SettingsFile()).path());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Windows>\n    %1\n"
                              "  </Windows>\n</Settings>\n")
                   .arg(AElement)
                   .toUtf8());
  }

  TSavedFrame ReadSaved() {
    QFile file(SettingsFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const TXMLDocument document = TXMLDocument::Parse(file.readAll());
    const TXMLNode* windows = document.DocumentElement()->FindChild(QStringLiteral("Windows"));
    const TXMLNode* element = windows ? windows->FindChild(QStringLiteral("fmMain")) : nullptr;
    if (element == nullptr) return {};
    QMap<QString, QString> values;
    for (const TXMLAttribute& attribute : element->Attributes()) values.insert(attribute.first, attribute.second);
    return {QRect(values["Left"].toInt(), values["Top"].toInt(), values["Width"].toInt(), values["Height"].toInt()),
            values["Maximised"] == QStringLiteral("-1")};
  }

  // Creates and shows the window as the program does; true once the window manager has
  // mapped and framed it.
  bool Start() {
    fWindow = std::make_unique<TfmMain>();
    fWindow->SetAboutBox(new TfmAbout(fWindow.get()));
    fWindow->show();
    if (!QTest::qWaitForWindowExposed(fWindow.get(), FrameWait)) return false;
    QElapsedTimer waited;
    waited.start();
    while (FrameMargins().isNull() && waited.elapsed() < FrameWait) QTest::qWait(20);
    return !FrameMargins().isNull();
  }

  QMargins FrameMargins() const { return fWindow->windowHandle()->frameMargins(); }

  // Lets the window manager's last moves arrive: done once the frame has not changed for
  // a quarter of a second.
  void Settle() {
    QRect last = fWindow->frameGeometry();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    while (quiet.elapsed() < 250 && total.elapsed() < FrameWait) {
      QTest::qWait(20);
      if (fWindow->frameGeometry() != last) {
        last = fWindow->frameGeometry();
        quiet.restart();
      }
    }
  }

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X server with a window manager: run through tests/ui/with_window_manager");
    QVERIFY(fConfigHome.isValid());
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    QVERIFY(fDataHome.isValid());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
  }
  void init() {
    QDir(fConfigHome.path()).removeRecursively();
    QDir().mkpath(fConfigHome.path());
  }
  void cleanup() { fWindow.reset(); }

  void outerFrameFromTheSettingsFile_data() {
    QTest::addColumn<QString>("element");
    QTest::addColumn<QRect>("frame");  // the outer frame shown and saved at close
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto at = [](int ATop, int ALeft, int AHeight = 300, int AWidth = 500) {
      return Element(ATop, ALeft, AHeight, AWidth, false);
    };
    QTest::newRow("on the screen") << at(100, 200) << QRect(200, 100, 500, 300);
    QTest::newRow("Top and Left 5000") << at(5000, 5000) << QRect(0, 0, 500, 300);
    QTest::newRow("Top -5000") << at(-5000, 100) << QRect(0, 0, 500, 300);
    QTest::newRow("Left -5000, entirely left") << at(100, -5000) << QRect(0, 0, 500, 300);
    QTest::newRow("Left -100, partly off") << at(100, -100) << QRect(-100, 100, 500, 300);
    // The window manager keeps a tenth of a window the program places on the screen (a
    // one-pixel overlap comes back with 50 pixels showing; that boundary is test_uFormState's):
    // here, the farthest off it leaves the window where it was put.
    const int tenthShowing = screen.right() + 1 - 500 / 10;
    QTest::newRow("a tenth showing on the right") << at(100, tenthShowing) << QRect(tenthShowing, 100, 500, 300);
    QTest::newRow("a tenth showing at the bottom")
        << at(screen.bottom() + 1 - 300 / 10, 200) << QRect(200, screen.bottom() + 1 - 300 / 10, 500, 300);
    QTest::newRow("no settings file") << QString() << QRect(0, 0, 450, 230);
    QTest::newRow("no attributes") << QStringLiteral("<fmMain/>") << QRect(0, 0, 450, 300);
    QTest::newRow("size below the minimum") << at(100, 200, 100, 200) << QRect(200, 100, 450, 230);
  }
  void outerFrameFromTheSettingsFile() {
    QFETCH(QString, element);
    QFETCH(QRect, frame);
    WriteSettings(element);
    QVERIFY2(Start(), "the window manager did not frame the window");
    TfmMain& w = *fWindow;
    Settle();
    QCOMPARE(Describe(w.frameGeometry()), Describe(frame));
    QVERIFY(w.close());
    const TSavedFrame saved = ReadSaved();
    QCOMPARE(Describe(saved.Frame), Describe(frame));
    QVERIFY(!saved.Maximised);
  }

  // Restored, the window has the stored outer size; a stored rectangle that meets no screen
  // comes back at 0,0.
  void maximisedOpensMaximisedAndRestoresToTheStoredFrame_data() {
    QTest::addColumn<QString>("element");
    QTest::addColumn<QRect>("restored");
    QTest::addColumn<bool>("atOnce");  // restored before the maximised frame is reported
    QTest::newRow("on the screen") << Element(100, 200, 300, 500, true) << QRect(200, 100, 500, 300) << false;
    QTest::newRow("Top and Left 5000") << Element(5000, 5000, 300, 500, true) << QRect(0, 0, 500, 300) << false;
    QTest::newRow("on the screen, at once") << Element(100, 200, 300, 500, true) << QRect(200, 100, 500, 300) << true;
    QTest::newRow("Top and Left 5000, at once") << Element(5000, 5000, 300, 500, true) << QRect(0, 0, 500, 300)
                                                << true;
  }
  void maximisedOpensMaximisedAndRestoresToTheStoredFrame() {
    QFETCH(QString, element);
    QFETCH(QRect, restored);
    QFETCH(bool, atOnce);
    WriteSettings(element);
    QVERIFY2(Start(), "the window manager did not frame the window");
    TfmMain& w = *fWindow;
    QTRY_VERIFY_WITH_TIMEOUT(w.isMaximized(), FrameWait);
    if (!atOnce) {
      const QRect area = w.screen()->availableGeometry();
      QTRY_COMPARE_WITH_TIMEOUT(Describe(w.frameGeometry()), Describe(area), FrameWait);
    }
    w.showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isMaximized(), FrameWait);
    Settle();
    QCOMPARE(Describe(w.frameGeometry()), Describe(restored));
    QVERIFY(w.close());
    const TSavedFrame saved = ReadSaved();
    QCOMPARE(Describe(saved.Frame), Describe(restored));
    QVERIFY(!saved.Maximised);
  }

  // Closed maximised: the maximised position and the normal size, which the next start
  // gives back when the window is restored.
  void closedMaximisedSavesItsPositionAndTheNormalSize() {
    WriteSettings(Element(100, 200, 300, 500, true));
    QVERIFY2(Start(), "the window manager did not frame the window");
    TfmMain& first = *fWindow;
    QTRY_VERIFY_WITH_TIMEOUT(first.isMaximized(), FrameWait);
    Settle();
    const QPoint maximisedAt = first.frameGeometry().topLeft();
    QVERIFY(first.close());
    const TSavedFrame saved = ReadSaved();
    QVERIFY(saved.Maximised);
    QCOMPARE(Describe(saved.Frame), Describe(QRect(maximisedAt, QSize(500, 300))));

    QVERIFY2(Start(), "the window manager did not frame the window");
    TfmMain& second = *fWindow;
    QTRY_VERIFY_WITH_TIMEOUT(second.isMaximized(), FrameWait);
    second.showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(!second.isMaximized(), FrameWait);
    Settle();
    QCOMPARE(Describe(second.frameGeometry()), Describe(QRect(maximisedAt, QSize(500, 300))));
  }
};

QTEST_MAIN(TestWindowFrame)
#include "test_window_frame.moc"
