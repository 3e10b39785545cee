// The tray icon: green while every device is up, red while any is down, grey while the scan is
// stopped; its tooltip counts the devices down; a click asks for the window; its menu holds the
// scan's commands and Quit. It shows only where a tray exists, and from when one appears. While a modal
// dialog is open its commands are refused: the dialog is raised instead, as the window would.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include "uPingList.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

class TTrayIcon : public QObject {
  Q_OBJECT
 public:
  enum class TColour { Green, Red, Grey };
  // What the icon tells.
  struct TState {
    TPingStatus Status = psStopped;
    int Down = 0;
    int Total = 0;
  };

  explicit TTrayIcon(QObject* AParent = nullptr);
  ~TTrayIcon() override;

  // The context menu and its items, named as their object names.
  QMenu* pmTray;
  QAction* acRun;
  QAction* acPause;
  QAction* acStop;
  QAction* acQuit;

  void Show(const TState& AState);
  // Run, Pause and Stop as the window's buttons are.
  void SetCommandsEnabled(bool AStop, bool APause, bool ARun);
  // Puts the icon into the tray when AShown, once a tray exists; takes it out otherwise.
  void SetShown(bool AShown);
  // Whether the icon is in a tray.
  bool IsShown() const;
  QSystemTrayIcon& SystemIcon() { return *fIcon; }

  TColour Colour() const { return fColour; }
  QString ToolTip() const;

  static TColour ColourOf(const TState& AState);
  // "2 of 40 down"; paused and stopped say so.
  static QString ToolTipOf(const TState& AState);
  static QColor ColourValue(TColour AColour);
  static QIcon IconOf(TColour AColour);
  // Whether a command may run now: not while a modal dialog is open (which is raised instead).
  static bool CommandsAllowed();

 signals:
  void RunRequested();
  void PauseRequested();
  void StopRequested();
  void QuitRequested();
  // The icon was clicked: the window should come to the front.
  void WindowRequested();

 private:
  QAction* AddCommand(const char* AName, const QString& ACaption, void (TTrayIcon::*ASignal)());

  QSystemTrayIcon* fIcon;
  TColour fColour = TColour::Grey;
  bool fIconSet = false;
};
