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

// Until the window system has framed a new window its frame margins read as zero, so a
// state applied at start would leave the window larger by its frame at every start. This
// watcher applies the frame once more at the first move or resize that shows the margins
// with the window in its normal state; a window opened maximised gets it when the window
// manager first restores it (its maximised frame has other margins). It applies it after
// the window has handled the event, so that what the window derives from its frame (such
// as a minimum outer size) is already in force.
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
    if (!fQueued && !fDone && AWatched == &fForm && geometryEvent && Framed()) {
      fQueued = true;
      QMetaObject::invokeMethod(this, &TFrameWatcher::Apply, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  bool Framed() const {
    return !FrameMargins(fForm).isNull() && !fForm.isMaximized() && !fForm.isMinimized();
  }
  void Apply() {
    fQueued = false;
    if (!Framed()) return;  // maximised or minimised meanwhile: wait for the next restore
    fDone = true;  // before applying: the application itself sends geometry events
    ApplyFrame(fForm, fFrame, fPosition, fSize);
    deleteLater();
  }

  QWidget& fForm;
  QRect fFrame;
  bool fPosition;
  bool fSize;
  bool fQueued = false;
  bool fDone = false;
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
