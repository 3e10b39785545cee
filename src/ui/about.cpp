#include "about.h"

#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>

#include "uExeInfo.h"
#include "uImageList.h"
#include "uScanWindow.h"

namespace {

// Our own banner lines; .example is a reserved domain, so the address points nowhere real.
const QString WebAddress = QStringLiteral("www.kelvaro.example");
const QString AuthorLine = QStringLiteral("Written by the Kelvaro team");
const QString Label1Text = QStringLiteral("Network monitor");

constexpr int BannerHeight = 57;  // as designed, for Arial
constexpr int ProgramNameTop = 72;

// The classic dialog font where it is installed, else the desktop's own sans-serif.
QFont DialogFont(const QFont& ADesktopFont) {
  QFont font = ADesktopFont;
  if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
    font.setFamily(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  return font;
}

QFont LabelFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(13);
  return font;
}

QString RedInitialCapitals(const QString& AText) {
  QString html;
  bool wordStart = true;
  for (const QChar c : AText) {
    const QString escaped = QString(c).toHtmlEscaped();
    if (wordStart && c.isUpper())
      html += QStringLiteral("<span style=\"color:#ff0000\">") + escaped + QStringLiteral("</span>");
    else
      html += escaped;
    wordStart = c.isSpace();
  }
  return html;
}

}  // namespace

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent),
      fProductName(TExeInfo::ProductName()),
      fFileVersion(TExeInfo::FileVersion()) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(QStringLiteral("About"));
  // Small title bar with only a close button; the box cannot be resized.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(ClientWidth, ClientHeight);
  setFont(DialogFont(font()));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  CreateComponents();
}

QString TfmAbout::BannerHtml(const QString& AMaker, const QString& AWebAddress,
                             const QString& AAuthor) {
  const QString line =
      QStringLiteral("<p align=\"center\" style=\"margin:0; font-family:Arial; %1\">%2</p>");
  return line.arg(QStringLiteral("font-size:16pt; font-weight:bold"), RedInitialCapitals(AMaker)) +
         line.arg(QStringLiteral("font-size:10pt"), AWebAddress.toHtmlEscaped()) +
         line.arg(QStringLiteral("font-size:10pt"), AAuthor.toHtmlEscaped());
}

void TfmAbout::CreateComponents() {
  RTFLabel1 = new QLabel(this);
  RTFLabel1->setObjectName(QStringLiteral("RTFLabel1"));
  RTFLabel1->setTextFormat(Qt::RichText);
  RTFLabel1->setWordWrap(false);
  RTFLabel1->setAlignment(Qt::AlignCenter);
  RTFLabel1->setText(BannerHtml(TExeInfo::CompanyName(), WebAddress, AuthorLine));
  // Fonts standing in for Arial have more leading; the banner then takes some of the gap
  // above the program name rather than losing its last line.
  RTFLabel1->setGeometry(0, 0, ClientWidth,
                         std::clamp(RTFLabel1->sizeHint().height(), BannerHeight, ProgramNameTop));

  const auto makeLabel = [this](const char* AName, const QRect& AGeometry, const QString& AText) {
    auto* label = new QLabel(AText, this);
    label->setObjectName(QString::fromLatin1(AName));
    label->setFont(LabelFont());
    label->setGeometry(AGeometry);
    return label;
  };
  laProgramName = makeLabel("laProgramName", QRect(4, ProgramNameTop, 87, 16), QStringLiteral("Program Name"));

  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setGeometry(160, 92, 75, 25);
  btOK->setIcon(TImageList::SvgIcon(TImageList::ResourcePath(ImgOnline)));  // the green tick
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);

  laProgramVersion =
      makeLabel("laProgramVersion", QRect(4, 88, 96, 16), QStringLiteral("Program Version"));
  Label1 = makeLabel("Label1", QRect(4, 104, 87, 16), Label1Text);
  btOK->setFocus();
}

void TfmAbout::FormShow() {
  laProgramName->setText(fProductName);
  laProgramVersion->setText(QStringLiteral("Version ") + fFileVersion);
  // The designed widths assume Arial; with a wider substitute font the texts may grow, but
  // never under the OK button.
  const int rightLimit = btOK->x() - 4;
  for (QLabel* label : {laProgramName, laProgramVersion, Label1}) {
    const int designed = label == laProgramVersion ? 96 : 87;
    const int width = std::clamp(label->sizeHint().width(), designed, rightLimit - label->x());
    label->resize(width, label->height());
  }
}

void TfmAbout::showEvent(QShowEvent* AEvent) {
  if (!AEvent->spontaneous()) {
    FormShow();
    CentreOverParent();
  }
  QDialog::showEvent(AEvent);
}

void TfmAbout::CentreOverParent() {
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  QScreen* screen = owner ? owner->screen() : this->screen();
  const QRect area = owner && owner->isVisible() ? owner->frameGeometry()
                                                 : (screen ? screen->availableGeometry() : QRect());
  if (!area.isValid()) return;
  // Before the first showing the window system has not told us our frame yet; the owner's
  // title bar is the closest guess.
  QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  if (frame.isNull() && owner && owner->windowHandle()) frame = owner->windowHandle()->frameMargins();
  const QSize outer = size().grownBy(frame);
  QPoint topLeft = area.topLeft() + QPoint((area.width() - outer.width()) / 2,
                                           (area.height() - outer.height()) / 2);
  if (screen) {
    // Keep the whole box on the owner's screen even when the owner hangs partly off it.
    const QRect avail = screen->availableGeometry();
    const int maxLeft = std::max(avail.left(), avail.left() + avail.width() - outer.width());
    const int maxTop = std::max(avail.top(), avail.top() + avail.height() - outer.height());
    topLeft.setX(std::clamp(topLeft.x(), avail.left(), maxLeft));
    topLeft.setY(std::clamp(topLeft.y(), avail.top(), maxTop));
  }
  move(topLeft);
}

void TfmAbout::keyPressEvent(QKeyEvent* AEvent) {
  // Esc closes the box the same way OK does.
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    btOK->click();
    return;
  }
  QDialog::keyPressEvent(AEvent);
}
