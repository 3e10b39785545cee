// Answers the window's modal dialogs and popup menus from a test, in order, through the
// real dialog objects: a poll on the event loop (which the dialog's own loop keeps running)
// finds the next modal widget or popup and applies the next answer to it.
#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

struct TSeenDialog {
  QString ClassName;
  QString Title;
  QString Label;    // an input dialog's prompt or a message box's text
  QString Default;  // an input dialog's text when it opened
};

class TDialogAnswerer : public QObject {
 public:
  using TAnswer = std::function<void(QWidget*)>;

  TDialogAnswerer() {
    fPoll.setInterval(5);
    connect(&fPoll, &QTimer::timeout, this, [this] { Poll(); });
    fPoll.start();
  }

  void Expect(TAnswer AAnswer) { fAnswers.push_back(std::move(AAnswer)); }
  bool AllAnswered() const { return fAnswers.empty(); }
  // Dialogs that came with no answer left; each was rejected so the test goes on.
  int Unexpected = 0;
  std::vector<TSeenDialog> Seen;

  // Answers for an input dialog.
  static TAnswer TypeAndOk(const QString& AText) {
    return [AText](QWidget* AWidget) {
      AWidget->findChild<QLineEdit*>()->setText(AText);
      Button(AWidget, QDialogButtonBox::Ok)->click();
    };
  }
  static TAnswer TypeAndCancel(const QString& AText) {
    return [AText](QWidget* AWidget) {
      AWidget->findChild<QLineEdit*>()->setText(AText);
      Button(AWidget, QDialogButtonBox::Cancel)->click();
    };
  }
  static TAnswer TypeAndClose(const QString& AText) {
    return [AText](QWidget* AWidget) {
      AWidget->findChild<QLineEdit*>()->setText(AText);
      AWidget->close();
    };
  }
  static TAnswer Key(Qt::Key AKey) {
    return [AKey](QWidget* AWidget) { QTest::keyClick(AWidget->focusWidget() ? AWidget->focusWidget() : AWidget, AKey); };
  }
  static TAnswer Ok() {
    return [](QWidget* AWidget) { Button(AWidget, QDialogButtonBox::Ok)->click(); };
  }
  static TAnswer Cancel() {
    return [](QWidget* AWidget) { Button(AWidget, QDialogButtonBox::Cancel)->click(); };
  }
  // For a popup menu: record it and close it.
  static TAnswer CloseMenu() {
    return [](QWidget* AWidget) { AWidget->close(); };
  }

  static QAbstractButton* Button(QWidget* AWidget, QDialogButtonBox::StandardButton AButton) {
    if (auto* box = qobject_cast<QMessageBox*>(AWidget))
      return box->button(static_cast<QMessageBox::StandardButton>(AButton));
    return AWidget->findChild<QDialogButtonBox*>()->button(AButton);
  }

 private:
  void Poll() {
    QWidget* widget = QApplication::activePopupWidget();
    if (!widget) widget = QApplication::activeModalWidget();
    if (!widget || !widget->isVisible() || widget->property("answered").toBool()) return;
    widget->setProperty("answered", true);
    Seen.push_back(Describe(widget));
    if (fAnswers.empty()) {
      ++Unexpected;
      widget->close();
      if (qobject_cast<QMenu*>(widget)) widget->setProperty("answered", false);
      return;
    }
    TAnswer answer = std::move(fAnswers.front());
    fAnswers.pop_front();
    const QPointer<QWidget> answered(widget);
    answer(widget);
    // A menu is shown again later as the same object; a dialog is a new one each time.
    if (answered && qobject_cast<QMenu*>(answered)) answered->setProperty("answered", false);
  }

  static TSeenDialog Describe(QWidget* AWidget) {
    TSeenDialog seen{QString::fromLatin1(AWidget->metaObject()->className()), AWidget->windowTitle(), {}, {}};
    if (auto* input = qobject_cast<QInputDialog*>(AWidget)) {
      seen.Label = input->labelText();
      seen.Default = input->textValue();
    } else if (auto* box = qobject_cast<QMessageBox*>(AWidget)) {
      seen.Label = box->text();
    }
    return seen;
  }

  QTimer fPoll;
  std::deque<TAnswer> fAnswers;
};
