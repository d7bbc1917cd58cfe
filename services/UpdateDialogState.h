#pragma once
// Which button closed one of the updater's dialogs.
#include <QMetaType>

enum class QUpdateDialogState : int { OK = 1, CANCEL, YES, NO, ABORT, RETRY, IGNORE, ALWAYS };
Q_DECLARE_METATYPE(QUpdateDialogState)
