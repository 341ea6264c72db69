/*
 * Supplies the program's two fixed names, a Japanese title and a plain ASCII name for Qt.
 */
#include "ApplicationName.h"

#include <QCoreApplication>

QString ApplicationTitle()
{
    return QStringLiteral("Tessaloop テストプレイヤー");
}

void NameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("TSL2Test"));
}
