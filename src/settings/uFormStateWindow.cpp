// The half of TKelvaroFormState that reads and changes the live window.
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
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
// client area's, so the frame margins come off the outer size.
void ApplyFrame(QWidget& AForm, const QRect& AFrame, bool APosition, bool ASize) {
  if (APosition) AForm.move(AFrame.topLeft());
  if (ASize) {
    const QMargins margins = FrameMargins(AForm);
    AForm.resize(AFrame.width() - margins.left() - margins.right(),
                 AFrame.height() - margins.top() - margins.bottom());
  }
}

// Until the window system has framed a new window its frame margins read as zero, so a
// state applied at start would leave the window larger by its frame at every start. This
// watcher applies the saved frame once more, as soon as the margins are known.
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
    const bool geometryEvent = AEvent->type() == QEvent::Move || AEvent->type() == QEvent::Resize ||
                               AEvent->type() == QEvent::Show;
    if (!fDone && AWatched == &fForm && geometryEvent && !FrameMargins(fForm).isNull()) {
      fDone = true;
      if (!fForm.isMaximized() && !fForm.isMinimized()) ApplyFrame(fForm, fFrame, fPosition, fSize);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& fForm;
  QRect fFrame;
  bool fPosition;
  bool fSize;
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
  const QRect saved(Left, Top, Width, Height);
  const bool position = FormStateProps.Contains(fppPosition);
  const bool size = FormStateProps.Contains(fppSize);
  ApplyFrame(*form, saved, position, size);
  delete form->findChild<TFrameWatcher*>(TFrameWatcher::Name, Qt::FindDirectChildrenOnly);
  if (FrameMargins(*form).isNull() && (position || size)) new TFrameWatcher(*form, saved, position, size);
  if ((FormStateProps.Contains(fppMaximised) && Maximised) || wasMaximised)
    form->setWindowState(form->windowState() | Qt::WindowMaximized);
  // A window left on a screen that is no longer attached would open where nobody sees it.
  if (!MeetsAnyScreen(form->frameGeometry())) form->move(0, 0);
}
