// Lets GoogleTest print QString values as text in failure messages.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
