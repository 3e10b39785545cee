// The About box and the image resource, driven through the real widgets.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include "about.h"

namespace {

// Colour families of the saturated pixels of an image drawn at 16 x 16; grey, black and
// white count for nothing. A family counts once it covers at least 10 pixels.
QStringList ColourFamilies(const QString& APath) {
  QSvgRenderer renderer(APath);
  QImage image(16, 16, QImage::Format_ARGB32);
  // A new QImage holds uninitialised memory; clearing it to transparent lets the alpha test below
  // drop whatever the picture leaves unpainted.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  int red = 0, yellow = 0, green = 0, blue = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Skips faint edge pixels, greys and near-blacks, whose hue says little about the picture.
      if (c.alpha() < 200 || c.hsvSaturation() < 100 || c.value() < 60) continue;
      const int hue = c.hsvHue();
      // Red lies on both sides of hue 0, so 350 and 10 both count. Hues in the gaps between the
      // ranges, such as 30 or 80, belong to no family.
      if (hue < 20 || hue >= 340) ++red;
      else if (hue >= 40 && hue < 70) ++yellow;
      else if (hue >= 90 && hue < 160) ++green;
      else if (hue >= 190 && hue < 280) ++blue;  // blue through blue-violet
    }
  }
  // The order is fixed at red, yellow, green, blue, and expected lists must follow it because the
  // comparison is by position.
  QStringList families;
  if (red >= 10) families << "red";
  if (yellow >= 10) families << "yellow";
  if (green >= 10) families << "green";
  if (blue >= 10) families << "blue";
  return families;
}

QString ImagePath(int AIndex) {
  // Pads the index to two decimal digits: 7 gives :/images/07.svg.
  return QStringLiteral(":/images/%1.svg").arg(AIndex, 2, 10, QLatin1Char('0'));
}

// Opens the box modally, as the Tools menu does, and lets AWhileOpen act on it; a box that
// does not close within two seconds is rejected so that a fault fails instead of hanging.
int ExecAbout(TfmAbout& AAbout, const std::function<void()>& AWhileOpen) {
  // Queued before exec() blocks, the action runs once the dialog's own event loop is turning.
  QTimer::singleShot(0, &AAbout, AWhileOpen);
  // Being local, the guard dies on return and cannot reject a later opening of the same box. When
  // it does fire, exec() returns Rejected, which callers that expect Accepted report as a failure.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &AAbout, &QDialog::reject);
  guard.start(2000);
  return AAbout.exec();
}

}  // namespace

// QtTest runs the private slots as tests, with initTestCase before the others; a slot ending in
// _data supplies the rows for the test of the same name, which fetches them by column name.
class TestAbout : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
#ifdef OSTAVEL_HAVE_IMAGES
    Q_INIT_RESOURCE(images);  // a static library's resource is registered by hand
#endif
  }

  void showsProductNameAndVersionEachTimeItOpens() {
    QWidget owner;
    owner.show();
    TfmAbout about(&owner);
    for (int opening = 1; opening <= 2; ++opening) {
      // The lambda only collects the texts and the checks follow after the box has closed: a
      // failing QCOMPARE returns from the function it stands in, so inside the lambda it would
      // skip the click and leave the box open until the guard fires.
      QString name, version;
      const int result = ExecAbout(about, [&] {
        name = about.findChild<QLabel*>("laProgramName")->text();
        version = about.findChild<QLabel*>("laProgramVersion")->text();
        about.findChild<QPushButton*>("btOK")->click();
      });
      QCOMPARE(result, int(QDialog::Accepted));
      QCOMPARE(name, QStringLiteral("Ostavel"));
      QCOMPARE(version, QStringLiteral("Version 2.0.0.0"));
    }
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
  }

  void bannerHasRedInitialCapitalAndThreeCentredLines() {
    TfmAbout about;
    QTextDocument banner;
    // Parsing the label's HTML lets the test compare lines, colours and fonts rather than the
    // exact markup.
    banner.setHtml(about.findChild<QLabel*>("RTFLabel1")->text());
    QCOMPARE(banner.blockCount(), 3);
    QCOMPARE(banner.firstBlock().text(), QStringLiteral("Kelvaro"));
    QVERIFY(!banner.firstBlock().next().text().isEmpty());
    QVERIFY(!banner.lastBlock().text().isEmpty());
    for (QTextBlock block = banner.begin(); block.isValid(); block = block.next())
      QVERIFY2(block.blockFormat().alignment() & Qt::AlignHCenter, qPrintable(block.text()));

    QMap<QString, QTextCharFormat> formatOf;  // first fragment holding each text
    for (auto it = banner.firstBlock().begin(); !it.atEnd(); ++it)
      formatOf.insert(it.fragment().text(), it.fragment().charFormat());
    // Checked before the lookups below, since operator[] on a missing key would insert a default
    // format and hide the real cause.
    QVERIFY2(formatOf.contains("K") && formatOf.contains("elvaro"), qPrintable(formatOf.keys().join('|')));
    QCOMPARE(formatOf["K"].foreground().color(), QColor(255, 0, 0));
    QVERIFY(formatOf["elvaro"].foreground().color() != QColor(255, 0, 0));
    for (const QTextCharFormat& format : formatOf) {
      QCOMPARE(format.fontWeight(), int(QFont::Bold));
      QCOMPARE(format.fontPointSize(), 16.0);
    }
    const QTextCharFormat webLine = banner.firstBlock().next().begin().fragment().charFormat();
    QCOMPARE(webLine.fontPointSize(), 10.0);
    QVERIFY(webLine.fontWeight() != int(QFont::Bold));
  }

  // With the fonts at hand the banner may need more than its designed 57 px; none of it is
  // cut, and it stays above the program name.
  void wholeBannerShowsAboveTheProgramName() {
    TfmAbout about;
    about.show();
    const auto* banner = about.findChild<QLabel*>("RTFLabel1");
    const auto* name = about.findChild<QLabel*>("laProgramName");
    QVERIFY2(banner->height() >= banner->sizeHint().height(),
             qPrintable(QStringLiteral("%1 px high, the text needs %2").arg(banner->height()).arg(banner->sizeHint().height())));
    QCOMPARE(banner->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(banner->width(), 240);
    // Only overlap is ruled out, so the name may move down when the banner needs more height.
    QVERIFY(!banner->geometry().intersects(name->geometry()));
  }

  void redMarksTheInitialCapitalOfEveryWord() {
    QTextDocument doc;
    // The angle brackets must come out escaped, or the parser would take <Labs> for a tag and drop
    // it from the text. The L gets no red because a bracket, not the letter, starts that word.
    doc.setHtml(TfmAbout::BannerHtml("Kelvaro Soft <Labs>", "w", "a"));
    QString red;
    for (auto it = doc.firstBlock().begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().foreground().color() == QColor(255, 0, 0))
        red += it.fragment().text();
    QCOMPARE(doc.firstBlock().text(), QStringLiteral("Kelvaro Soft <Labs>"));
    QCOMPARE(red, QStringLiteral("KS"));
  }

  void isAFixedToolWindowOf240By122() {
    TfmAbout about;
    about.show();
    QCOMPARE(about.size(), QSize(240, 122));
    // Equal minimum and maximum sizes are what keep the user from resizing the box.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QCOMPARE(about.windowType(), Qt::Tool);
    QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  }

  void labelsStayInsideTheBoxAndClearOfTheButton() {
    TfmAbout about;
    about.show();
    const auto* ok = about.findChild<QPushButton*>("btOK");
    // The button ends at 160 + 75 = 235 across and 92 + 25 = 117 down, which leaves 5 px to the
    // right and bottom edges of the 240 by 122 box.
    QCOMPARE(ok->geometry(), QRect(160, 92, 75, 25));
    QVERIFY(ok->isDefault());
    QVERIFY(!ok->icon().isNull());
    for (const char* name : {"laProgramName", "laProgramVersion", "Label1"}) {
      const auto* label = about.findChild<QLabel*>(name);
      // Stops with the label's name if it is not found, before the pointer is used.
      QVERIFY2(label, name);
      QVERIFY2(about.rect().contains(label->geometry()), name);
      QVERIFY2(!label->geometry().intersects(ok->geometry()), name);
      QVERIFY2(label->width() >= label->sizeHint().width(), name);  // its text is not cut
    }
  }

  void closesWithOkOnEveryClosingKey_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
  }
  void closesWithOkOnEveryClosingKey() {
    QFETCH(int, key);
    TfmAbout about;
    const int result = ExecAbout(about, [&] {
      // Keys go to the focused widget, as real typing would; the box itself serves when nothing
      // has the focus.
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &about;
      QTest::keyClick(target, Qt::Key(key));
    });
    // Esc must give Accepted too, although a plain QDialog rejects on it. This also tells a real
    // close from the guard's, which rejects.
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!about.isVisible());
  }

  void opensCentredOverItsOwner_data() {
    QTest::addColumn<QRect>("ownerGeometry");
    QTest::newRow("top left") << QRect(40, 30, 450, 300);
    QTest::newRow("lower right") << QRect(300, 250, 460, 320);
  }
  void opensCentredOverItsOwner() {
    QFETCH(QRect, ownerGeometry);
    QWidget owner;
    owner.setGeometry(ownerGeometry);
    owner.show();
    // Frame geometry is dependable only once the window system has shown the owner, and the
    // centring is measured against it.
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    TfmAbout about(&owner);
    QPoint centre;
    ExecAbout(about, [&] {
      // Read while the box is still open, then accept() ends the exec() call.
      centre = about.frameGeometry().center();
      about.accept();
    });
    const QPoint offset = centre - owner.frameGeometry().center();
    // Centres are whole pixels, so halving an odd size can shift one by a pixel. An offset of 0,1
    // passes, while 1,1 adds up to 2 and fails.
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
  }

  // Even after the user dragged the box elsewhere, the next opening is centred again.
  void followsItsOwnerWhenOpenedAgain() {
    QWidget owner;
    owner.setGeometry(40, 30, 450, 300);
    owner.show();
    TfmAbout about(&owner);
    about.show();
    // Moving the box and then the owner makes both the dragged position and the first centre
    // wrong, so the check passes only if the second show() centres afresh.
    about.move(0, 0);
    about.accept();
    owner.move(250, 200);
    about.show();
    QVERIFY((about.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength() <= 1);
  }

  void staysOnScreenWhenItsOwnerHangsOffIt() {
    QWidget owner;
    // Only 50 of the owner's 450 px reach past x = 0. Its centre lies near -175, so a 240 px box
    // centred there would run from about -295 to -55, wholly left of a screen that starts at 0.
    owner.setGeometry(-400, 100, 450, 300);
    owner.show();
    TfmAbout about(&owner);
    about.show();
    QVERIFY(about.screen()->availableGeometry().contains(about.frameGeometry()));
  }

  void everyImageLoadsFromItsIndex_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("colours");
    const QStringList red{"red"}, green{"green"}, blue{"blue"}, yellow{"yellow"};
    // Yellow comes before blue to match the order in which ColourFamilies lists them.
    const QStringList clock{"yellow", "blue"};
    // The index is the number in the file name, and the picture text serves only to label the row.
    // Image 16 expects an empty list because grey is not saturated enough to count.
    const struct { int index; const char* picture; QStringList colours; } images[] = {
        {0, "red power button", red},     {1, "blue-violet wrench", blue},
        {2, "blue question mark", blue},  {3, "green tick", green},
        {4, "red cross", red},            {5, "green play", green},
        {6, "green pause", green},        {7, "green stop", green},
        {8, "green plus", green},         {9, "red minus", red},
        {10, "blue letter i", blue},      {11, "computer, blue screen", blue},
        {12, "light-blue HTML bar", blue}, {13, "alarm clock", clock},
        {14, "clock with warning", clock}, {15, "tree, yellow nodes", yellow},
        {16, "grey clipboard", {}},
    };
    for (const auto& image : images)
      QTest::addRow("%02d %s", image.index, image.picture) << image.index << image.colours;
  }
  void everyImageLoadsFromItsIndex() {
    QFETCH(int, index);
    QFETCH(QStringList, colours);
    QSvgRenderer renderer(ImagePath(index));
    QVERIFY(renderer.isValid());
    // A square 16 by 16 view box matches the raster in ColourFamilies, so the picture is drawn
    // there without distortion.
    QCOMPARE(renderer.viewBoxF(), QRectF(0, 0, 16, 16));
    QCOMPARE(ColourFamilies(ImagePath(index)), colours);
  }

  // Indexes 0 to 16 make seventeen images. Adding one at index 17 means changing this test and the
  // table above.
  void listHasNoEighteenthImage() { QVERIFY(!QFile::exists(ImagePath(17))); }

  void programIconLoads() {
    QSvgRenderer renderer(QStringLiteral(":/images/ostavel.svg"));
    QVERIFY(renderer.isValid());
    QVERIFY(renderer.defaultSize().isValid());
  }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAbout)
#include "test_about.moc"
