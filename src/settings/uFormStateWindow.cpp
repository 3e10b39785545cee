// The half of TKelvaroFormState that reads and changes the live window.
#include <QGuiApplication>
#include <QMargins>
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
  // A top-level widget's position is its frame's; its size is the client area's.
  if (FormStateProps.Contains(fppPosition)) form->move(Left, Top);
  if (FormStateProps.Contains(fppSize)) {
    const QMargins margins = FrameMargins(*form);
    form->resize(Width - margins.left() - margins.right(), Height - margins.top() - margins.bottom());
  }
  if ((FormStateProps.Contains(fppMaximised) && Maximised) || wasMaximised)
    form->setWindowState(form->windowState() | Qt::WindowMaximized);
  // A window left on a screen that is no longer attached would open where nobody sees it.
  if (!MeetsAnyScreen(form->frameGeometry())) form->move(0, 0);
}
