#include "uDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

QString InputBox(QWidget* AParent, const QString& ACaption, const QString& APrompt, const QString& ADefault) {
  QInputDialog dialog(AParent);
  dialog.setObjectName(QStringLiteral("InputBox"));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(ACaption);
  dialog.setLabelText(APrompt);
  dialog.setTextValue(ADefault);
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Cancel"));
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

void ShowErrorBox(QWidget* AParent, const QString& AMessage) {
  QString text = AMessage;
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, AParent);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}
