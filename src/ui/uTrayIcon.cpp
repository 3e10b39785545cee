/*
 * Draws a coloured dot for the system tray and keeps its colour, tooltip and menu in step with the
 * state handed to Show. Menu items are made by AddCommand, whose handler asks CommandsAllowed at
 * each trigger before it emits the request signal, so the work itself is left to whoever is
 * connected. The constructor builds icon and menu but leaves the icon hidden until SetShown.
 */
#include "uTrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

QPixmap DrawDot(const QColor& AColour, int ASize) {
  QPixmap pixmap(ASize, ASize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The outline's pen is centred on the ellipse's edge and needs room outside it: at size 16 the
  // margin is 2, the dot 12 wide and the pen 1.
  const qreal margin = ASize / 8.0;
  const QRectF dot(margin, margin, ASize - 2 * margin, ASize - 2 * margin);
  painter.setPen(QPen(AColour.darker(160), qMax(1.0, ASize / 16.0)));
  painter.setBrush(AColour);
  painter.drawEllipse(dot);
  return pixmap;
}

}  // namespace

TTrayIcon::TTrayIcon(QObject* AParent) : QObject(AParent), fIcon(new QSystemTrayIcon(this)) {
  setObjectName(QStringLiteral("TrayIcon"));
  pmTray = new QMenu;  // a widget, which this object cannot parent: freed in the destructor
  pmTray->setObjectName(QStringLiteral("pmTray"));
  acRun = AddCommand("acRun", QStringLiteral("Run"), &TTrayIcon::RunRequested);
  acPause = AddCommand("acPause", QStringLiteral("Pause"), &TTrayIcon::PauseRequested);
  acStop = AddCommand("acStop", QStringLiteral("Stop"), &TTrayIcon::StopRequested);
  pmTray->addSeparator();
  acQuit = AddCommand("acQuit", QStringLiteral("Quit"), &TTrayIcon::QuitRequested);
  fIcon->setContextMenu(pmTray);
  connect(fIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AReason) {
    if (AReason == QSystemTrayIcon::Trigger || AReason == QSystemTrayIcon::DoubleClick) emit WindowRequested();
  });
  // A default state is stopped with no devices, so the icon starts grey and says "No devices".
  Show(TState{});
}

TTrayIcon::~TTrayIcon() {
  fIcon->hide();
  delete pmTray;
}

QAction* TTrayIcon::AddCommand(const char* AName, const QString& ACaption, void (TTrayIcon::*ASignal)()) {
  QAction* action = pmTray->addAction(ACaption);
  action->setObjectName(QString::fromLatin1(AName));
  connect(action, &QAction::triggered, this, [this, ASignal] {
    // Asked at each trigger, so a dialog opened since the last SetCommandsEnabled still blocks the
    // command.
    if (CommandsAllowed()) emit(this->*ASignal)();
  });
  return action;
}

bool TTrayIcon::CommandsAllowed() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return true;
  modal->raise();
  modal->activateWindow();
  return false;
}

void TTrayIcon::Show(const TState& AState) {
  const TColour colour = ColourOf(AState);
  // fColour starts as Grey, which is also the first colour shown; without fIconSet the first call
  // would see no change and leave the icon empty.
  if (!fIconSet || colour != fColour) {
    fIcon->setIcon(IconOf(colour));
    fColour = colour;
    fIconSet = true;
  }
  const QString tip = ToolTipOf(AState);
  if (fIcon->toolTip() != tip) fIcon->setToolTip(tip);
}

void TTrayIcon::SetCommandsEnabled(bool AStop, bool APause, bool ARun) {
  acStop->setEnabled(AStop);
  acPause->setEnabled(APause);
  acRun->setEnabled(ARun);
}

// Asked for even where no tray exists yet: Qt puts the icon in as soon as one appears (a panel
// that starts after this program at login).
void TTrayIcon::SetShown(bool AShown) { fIcon->setVisible(AShown); }

bool TTrayIcon::IsShown() const { return fIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

QString TTrayIcon::ToolTip() const { return fIcon->toolTip(); }

TTrayIcon::TColour TTrayIcon::ColourOf(const TState& AState) {
  // Stopped wins over the count: 3 down is grey while stopped but red while paused.
  if (AState.Status == psStopped) return TColour::Grey;
  return AState.Down > 0 ? TColour::Red : TColour::Green;
}

QString TTrayIcon::ToolTipOf(const TState& AState) {
  // Tested before the status, so an empty list says "No devices" even while stopped.
  if (AState.Total == 0) return QStringLiteral("No devices");
  if (AState.Status == psStopped) return QStringLiteral("Stopped");
  const QString count = QStringLiteral("%1 of %2 down").arg(AState.Down).arg(AState.Total);
  return AState.Status == psPaused ? QStringLiteral("Paused: ") + count : count;
}

QColor TTrayIcon::ColourValue(TColour AColour) {
  switch (AColour) {
    case TColour::Green:
      return QColor(40, 170, 60);
    case TColour::Red:
      return QColor(215, 40, 40);
    case TColour::Grey:
    default:
      return QColor(150, 150, 150);
  }
}

QIcon TTrayIcon::IconOf(TColour AColour) {
  QIcon icon;
  // Several sizes, so a tray can take one near its own instead of scaling.
  for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(DrawDot(ColourValue(AColour), size));
  return icon;
}
