// The half of TKelvaroFormState that reads and changes the live window.
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "uFormState.h"

namespace {

// How far the window's frame reaches beyond its client area on each side.
QMargins FrameMargins(const QWidget& AForm) {
  const QRect frame = AForm.frameGeometry();
  const QRect client = AForm.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

// The outer frame the window has now, or for a minimised one the frame it gets back when
// restored (normalGeometry() is the restored client area).
QRect RestorableFrame(const QWidget& AForm) {
  if (AForm.isMinimized()) {
    const QRect normal = AForm.normalGeometry();
    if (normal.isValid()) return normal.marginsAdded(FrameMargins(AForm));
  }
  return AForm.frameGeometry();
}

// Puts the window's outer frame at AFrame: the position is the frame's, the size is the
// client area's, so the frame margins come off the outer size. The size goes first: a window
// manager may pull a window resized in place wholly onto the screen, but leaves a window
// that is moved partly off it where it was put.
void ApplyFrame(QWidget& AForm, const QRect& AFrame, bool APosition, bool ASize) {
  if (ASize) {
    const QMargins margins = FrameMargins(AForm);
    AForm.resize(AFrame.width() - margins.left() - margins.right(),
                 AFrame.height() - margins.top() - margins.bottom());
  }
  if (APosition) AForm.move(AFrame.topLeft());
}

// The same for a framed window with the margins given: its client area goes where AFrame
// with those margins puts it, in one request.
void ApplyFramed(QWidget& AForm, const QRect& AFrame, const QMargins& AMargins, bool APosition, bool ASize) {
  QRect client = AForm.geometry();
  if (ASize) client.setSize(AFrame.marginsRemoved(AMargins).size().expandedTo(AForm.minimumSize()));
  if (APosition) client.moveTopLeft(AFrame.topLeft() + QPoint(AMargins.left(), AMargins.top()));
  AForm.setGeometry(client);
}

// Until the window system has framed a new window its frame margins read as zero, so a
// state applied at start would leave the window larger by its frame at every start. This
// watcher applies the frame once more when the window system reports the window framed in
// its normal state; a window opened maximised gets it when it is first restored. It applies
// it after the window has handled the event, so that what the window derives from its frame
// (such as a minimum outer size) is already in force.
//
// Once the window has been maximised, only the window system's own reports count (a window
// that never was takes any move or resize): a window asked to restore turns normal at
// once and may get moves and resizes of its own while it still has the maximised frame's
// margins. The window manager's own reports of the restore may come in pieces, the new
// position before the new size and the new margins, so a report with the client area still
// of the maximised size does not count either. Should the margins still change in a later
// report, the frame is applied again with the new ones.
class TFrameWatcher : public QObject {
 public:
  TFrameWatcher(QWidget& AForm, const QRect& AFrame, bool APosition, bool ASize)
      : QObject(&AForm), fForm(AForm), fFrame(AFrame), fPosition(APosition), fSize(ASize) {
    setObjectName(Name);
    AForm.installEventFilter(this);
  }
  static constexpr const char* Name = "TFrameWatcher";

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    const QEvent::Type type = AEvent->type();
    const bool geometryEvent = type == QEvent::Move || type == QEvent::Resize;
    if (AWatched != &fForm || !geometryEvent) return false;
    if (fForm.isMaximized()) fSeenMaximised = true;
    if (fSeenMaximised && !AEvent->spontaneous()) return false;
    if (fForm.isMaximized()) fMaximisedSize = fForm.geometry().size();
    if (!fQueued) {
      fQueued = true;
      QMetaObject::invokeMethod(this, &TFrameWatcher::Check, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  // A frame read in the middle of a change of state, the one that follows, and a spare.
  static constexpr int MaxAttempts = 3;

  bool Framed() const {
    return !FrameMargins(fForm).isNull() && !fForm.isMaximized() && !fForm.isMinimized();
  }
  void Check() {
    fQueued = false;
    if (!Framed() || fForm.geometry().size() == fMaximisedSize) return;  // wait for the restored frame
    const QMargins margins = FrameMargins(fForm);
    if (fAttempts > 0 && margins == fMargins) {
      deleteLater();  // applied with the margins the window really has
      return;
    }
    ApplyFramed(fForm, fFrame, margins, fPosition, fSize);
    fMargins = margins;
    if (++fAttempts == MaxAttempts) deleteLater();
  }

  QWidget& fForm;
  QRect fFrame;
  bool fPosition;
  bool fSize;
  bool fQueued = false;
  int fAttempts = 0;
  QMargins fMargins;  // those of the last attempt
  bool fSeenMaximised = false;
  QSize fMaximisedSize;  // the client area's size last reported while maximised
};

bool MeetsAnyScreen(const QRect& AFrame) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  return std::any_of(screens.begin(), screens.end(),
                     [&](const QScreen* screen) { return screen->geometry().intersects(AFrame); });
}

}  // namespace

void TKelvaroFormState::StateSave() {
  QWidget* form = Form();
  if (form == nullptr) return;
  const bool minimised = form->isMinimized();
  const QRect frame = RestorableFrame(*form);
  if (FormStateProps.Contains(fppPosition)) {
    Top = frame.top();
    Left = frame.left();
  }
  // A minimised window comes back in its restored state, which is what gets saved.
  if (FormStateProps.Contains(fppMaximised)) Maximised = !minimised && form->isMaximized();
  if (!Maximised && FormStateProps.Contains(fppSize)) {
    Height = frame.height();
    Width = frame.width();
  }
}

void TKelvaroFormState::StateLoad() {
  QWidget* form = Form();
  if (form == nullptr) return;
  // Qt drops the maximised state when a window is moved or resized; the state is only
  // ever set here, never undone, so a maximised window is maximised again afterwards.
  const bool wasMaximised = form->isMaximized();
  const bool position = FormStateProps.Contains(fppPosition);
  const bool size = FormStateProps.Contains(fppSize);
  ApplyFrame(*form, QRect(Left, Top, Width, Height), position, size);
  // A window left on a screen that is no longer attached would open where nobody sees it.
  // Checked before maximising, on the frame the window gets back when restored, and while
  // a new window is not yet created, when a move still places the outer frame.
  if (!MeetsAnyScreen(form->frameGeometry())) form->move(0, 0);
  delete form->findChild<TFrameWatcher*>(TFrameWatcher::Name, Qt::FindDirectChildrenOnly);
  if (FrameMargins(*form).isNull() && (position || size))
    new TFrameWatcher(*form, QRect(form->frameGeometry().topLeft(), QSize(Width, Height)), position, size);
  if ((FormStateProps.Contains(fppMaximised) && Maximised) || wasMaximised)
    form->setWindowState(form->windowState() | Qt::WindowMaximized);
}
