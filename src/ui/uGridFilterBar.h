// The bar under the device grid that narrows the rows shown: text matched as it is typed
// (against name, address, MAC and maker, as the window decides), "Down only" and "Changed in
// the last hour". Hidden until asked for (Ctrl+F); Esc or its close button hides it again,
// and a hidden bar filters nothing.
#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QToolButton;

class TGridFilterBar : public QWidget {
  Q_OBJECT
 public:
  explicit TGridFilterBar(QWidget* AParent = nullptr);

  // Shows the bar and puts the cursor in its text, all of it selected.
  void Open();
  // Hides the bar, empties it and tells that nothing is filtered any more.
  void Close();
  // Whether the bar filters anything: shown, with text or a toggle on.
  bool Active() const;
  QString Text() const;
  bool DownOnly() const;
  bool ChangedLastHour() const;

  QLineEdit* edText;
  QCheckBox* cbDownOnly;
  QCheckBox* cbChanged;
  QToolButton* btClose;

 signals:
  // What the bar asks for changed.
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
};
