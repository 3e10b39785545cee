// The standard modal dialogs the window's commands use.
#pragma once

#include <QString>

class QWidget;

// Asks for a text. OK returns the edited text; Cancel or closing the dialog returns
// ADefault unchanged. The text is neither trimmed nor checked.
QString InputBox(QWidget* AParent, const QString& ACaption, const QString& APrompt, const QString& ADefault);

// A confirmation box titled "Confirm" with OK and Cancel; true only for OK.
bool ConfirmDlg(QWidget* AParent, const QString& AText);

// The error box for a failure the user must know of: titled with the application's name,
// the message ending in a full stop.
void ShowErrorBox(QWidget* AParent, const QString& AMessage);

// The error box for a save that failed as the window closes: ShowErrorBox's text with a second
// button, "Close Without Saving". True only for that button; OK (the default), Escape or
// closing the box keeps the window open.
bool CloseWithoutSavingBox(QWidget* AParent, const QString& AMessage);

// Esc and Ctrl+W close AWindow (a dialog's close is its Cancel).
void AddCloseKeys(QWidget* AWindow);
