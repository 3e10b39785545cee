/*
 * Wraps Qt's modal dialogs in plain functions that block until the user answers and return the
 * answer as a value. Each box lives on the stack and runs its own event loop in exec, so timers
 * and signals of the caller's window still fire meanwhile. The fixed object names let a box be
 * found while it is open.
 */
#include "uDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

QString InputBox(QWidget* AParent, const QString& ACaption, const QString& APrompt, const QString& ADefault) {
  QInputDialog dialog(AParent);
  dialog.setObjectName(QStringLiteral("InputBox"));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(ACaption);
  dialog.setLabelText(APrompt);
  dialog.setTextValue(ADefault);
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Cancel"));
  // A caller can't tell Cancel from OK on an unedited text, as both give ADefault.
  return dialog.exec() == QDialog::Accepted ? dialog.textValue() : ADefault;
}

bool ConfirmDlg(QWidget* AParent, const QString& AText) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), AText, QMessageBox::Ok | QMessageBox::Cancel,
                  AParent);
  box.setObjectName(QStringLiteral("ConfirmDlg"));
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

namespace {

QString WithFullStop(const QString& AMessage) {
  QString text = AMessage;
  // Adds the stop only when it is missing: "Disk full" becomes "Disk full.", and "Disk full."
  // stays. An empty message becomes a lone stop.
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text;
}

}  // namespace

void ShowErrorBox(QWidget* AParent, const QString& AMessage) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), WithFullStop(AMessage),
                  QMessageBox::Ok, AParent);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

bool CloseWithoutSavingBox(QWidget* AParent, const QString& AMessage) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), WithFullStop(AMessage),
                  QMessageBox::Ok, AParent);
  box.setObjectName(QStringLiteral("ErrorBox"));
  QPushButton* closeAnyway = box.addButton(QStringLiteral("Close Without Saving"), QMessageBox::DestructiveRole);
  closeAnyway->setObjectName(QStringLiteral("btCloseWithoutSaving"));
  box.setDefaultButton(QMessageBox::Ok);
  // With neither a reject nor a "no" button among the two, QMessageBox would find no escape button
  // of its own, and Escape would do nothing.
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  return box.clickedButton() == closeAnyway;
}

void AddCloseKeys(QWidget* AWindow) {
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    // AWindow owns the shortcuts and deletes them. Call this once per window: a second pair on the
    // same keys would be ambiguous, and Qt then doesn't emit activated.
    auto* shortcut = new QShortcut(key, AWindow);
    QObject::connect(shortcut, &QShortcut::activated, AWindow, &QWidget::close);
  }
}
