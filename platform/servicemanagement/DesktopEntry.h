#pragma once
// The pieces of the XDG desktop entry format the autostart entry needs.
#include <QString>
#include <QStringList>

namespace desktop_entry {

// One Exec argument: quoted when it holds anything but plain characters, with
// '"', '`', '$' and '\' escaped inside the quotes, then written as a desktop
// entry string value ('\' doubled) with '%' doubled, as field codes start with it.
QString ExecArgument(const QString& argument);
QString ExecLine(const QStringList& arguments);

// The text of a desktop entry file with these keys in the [Desktop Entry] group,
// the values as given (ExecLine escapes its own).
QByteArray Write(const QList<QPair<QString, QString>>& keys);

// Whether the file's [Desktop Entry] group starts a program: Type=Application,
// a non-empty Exec and not Hidden=true.
bool StartsAtLogin(const QByteArray& file);

}  // namespace desktop_entry
