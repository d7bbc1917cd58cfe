#pragma once
// XML property lists (dict, array, string, integer, real, true, false) read into
// CoreFoundation objects.
#include <QByteArray>

#include "platform/cf/CoreFoundation.h"

namespace bundle {

// The root object (+1); null for text that is no well-formed property list.
CFTypeRef CopyPropertyListFromXML(const QByteArray& xml);

}  // namespace bundle
