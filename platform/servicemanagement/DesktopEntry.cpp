/*
 * Builds and reads the XDG desktop entry text the autostart entry uses. ExecArgument escapes one
 * argument in three layers: shell-style quoting, then the string-value escapes, then '%' doubling.
 * ExecLine joins the escaped arguments with spaces, and Write puts the given pairs under a single
 * [Desktop Entry] header. StartsAtLogin goes the other way and parses that group back into a key
 * map.
 */
#include "platform/servicemanagement/DesktopEntry.h"

#include <QMap>
#include <QRegularExpression>

namespace desktop_entry {

namespace {

const QString kGroup = QStringLiteral("[Desktop Entry]");

// The string escapes of a value, applied after the Exec quoting.
QString StringValue(QString text) {
  return text.replace('\\', QLatin1String("\\\\")).replace('\n', QLatin1String("\\n"));
}

// The [Desktop Entry] group's keys; later duplicates are ignored.
QMap<QString, QString> Group(const QByteArray& file) {
  QMap<QString, QString> keys;
  bool inGroup = false;
  for (const QByteArray& raw : file.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      inGroup = line == kGroup;
      continue;
    }
    const int equals = line.indexOf('=');
    if (!inGroup || equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    if (!keys.contains(key)) keys.insert(key, line.mid(equals + 1).trimmed());
  }
  return keys;
}

}  // namespace

QString ExecArgument(const QString& argument) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:=@-]+$"));
  QString quoted = argument;
  // For 50% the '%' is not plain, so it becomes "50%" and then "50%%". For x$y the quoting gives
  // "x\$y", and the string escape then doubles that backslash.
  if (!plain.match(argument).hasMatch()) {
    quoted.clear();
    for (const QChar c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted = '"' + quoted + '"';
  }
  return StringValue(quoted).replace('%', QLatin1String("%%"));
}

QString ExecLine(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) quoted << ExecArgument(argument);
  return quoted.join(' ');
}

QByteArray Write(const QList<QPair<QString, QString>>& keys) {
  QString text = kGroup + '\n';
  for (const auto& key : keys) text += key.first + '=' + key.second + '\n';
  return text.toUtf8();
}

bool StartsAtLogin(const QByteArray& file) {
  const QMap<QString, QString> keys = Group(file);
  return keys.value(QStringLiteral("Type")) == QLatin1String("Application") &&
         !keys.value(QStringLiteral("Exec")).isEmpty() && keys.value(QStringLiteral("Hidden")) != QLatin1String("true");
}

}  // namespace desktop_entry
