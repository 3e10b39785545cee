/*
 * Gathers a text and two check boxes into one Changed signal without arguments; the receiver then
 * asks the getters what to filter by. The getters look at isHidden first, so what the fields hold
 * counts only while the bar is out. Close signals at most once, after the fields are emptied and
 * the bar is hidden, so a receiver asking back gets the final state.
 */
#include "uGridFilterBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TGridFilterBar::TGridFilterBar(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("pnFilter"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(QStringLiteral("&Filter:"), this);
  edText = new QLineEdit(this);
  edText->setObjectName(QStringLiteral("edFilter"));
  edText->setPlaceholderText(QStringLiteral("name, address, MAC or maker"));
  edText->setClearButtonEnabled(true);
  // The label's "&F" needs a buddy: Alt+F then moves the focus to the text.
  label->setBuddy(edText);
  cbDownOnly = new QCheckBox(QStringLiteral("&Down only"), this);
  cbDownOnly->setObjectName(QStringLiteral("cbDownOnly"));
  cbChanged = new QCheckBox(QStringLiteral("&Changed in the last hour"), this);
  cbChanged->setObjectName(QStringLiteral("cbChanged"));
  btClose = new QToolButton(this);
  btClose->setObjectName(QStringLiteral("btCloseFilter"));
  btClose->setText(QStringLiteral("×"));
  btClose->setToolTip(QStringLiteral("Show all rows (Esc)"));
  btClose->setAutoRaise(true);
  layout->addWidget(label);
  layout->addWidget(edText, 1);
  layout->addWidget(cbDownOnly);
  layout->addWidget(cbChanged);
  layout->addWidget(btClose);
  connect(edText, &QLineEdit::textChanged, this, &TGridFilterBar::Changed);
  connect(cbDownOnly, &QCheckBox::toggled, this, &TGridFilterBar::Changed);
  connect(cbChanged, &QCheckBox::toggled, this, &TGridFilterBar::Changed);
  connect(btClose, &QToolButton::clicked, this, &TGridFilterBar::Close);
  // Hidden explicitly, so that showing the parent does not bring the bar up with it.
  hide();
}

void TGridFilterBar::Open() {
  show();
  edText->setFocus(Qt::ShortcutFocusReason);
  edText->selectAll();
}

void TGridFilterBar::Close() {
  // Asked before anything is cleared, since a hidden or emptied bar is no longer active.
  const bool wasActive = Active();
  // One announcement for all three, not one per field emptied.
  {
    const QSignalBlocker text(edText);
    const QSignalBlocker down(cbDownOnly);
    const QSignalBlocker changed(cbChanged);
    edText->clear();
    cbDownOnly->setChecked(false);
    cbChanged->setChecked(false);
  }
  hide();
  if (wasActive) emit Changed();
}

bool TGridFilterBar::Active() const {
  // isHidden and not isVisible: the latter also fails while the whole window is hidden, which
  // would drop the filter.
  return !isHidden() && (!edText->text().isEmpty() || cbDownOnly->isChecked() || cbChanged->isChecked());
}

QString TGridFilterBar::Text() const { return isHidden() ? QString() : edText->text(); }

bool TGridFilterBar::DownOnly() const { return !isHidden() && cbDownOnly->isChecked(); }

bool TGridFilterBar::ChangedLastHour() const { return !isHidden() && cbChanged->isChecked(); }

// The line edit passes Esc on to its parent, so the key closes the bar from there too.
void TGridFilterBar::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) {
    Close();
    return;
  }
  QWidget::keyPressEvent(AEvent);
}
