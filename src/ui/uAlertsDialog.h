// Tools > Alerts...: whether changes of state are told on the desktop and in the tray, the
// program started on every change, and when a device counts as flapping or slow. The dialog
// edits a copy: only SaveTo writes the options.
#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TOptions;

class TAlertsDialog : public QDialog {
  Q_OBJECT
 public:
  TAlertsDialog(const TOptions& AOptions, QWidget* AParent = nullptr);

  // Components, named as their object names.
  QCheckBox* cbNotify;
  QCheckBox* cbTrayIcon;
  QLineEdit* edAlertCommand;
  QPushButton* btBrowse;
  QSpinBox* seFlapChanges;
  QSpinBox* seSlowAboveMs;
  QDialogButtonBox* bbButtons;

  // Writes what the dialog shows into AOptions.
  void SaveTo(TOptions& AOptions) const;

  void btBrowseClick();

 private:
  void CreateComponents();
  void Load(const TOptions& AOptions);
};
