#pragma once
// The system object's translations ('pibi', 'duid'): an AudioValueTranslation
// whose input is a CFStringRef and whose output is an object ID.
#include <functional>
#include <string>

#include "platform/cmio/CoreMediaIO.h"

namespace cmio {

// The UTF-8 text of a string; empty for anything else.
std::string Text(CFStringRef s);
// Checks the record, looks its key up with `find` and writes the answer.
OSStatus AnswerTranslation(UInt32 dataSize, UInt32* dataUsed, void* data,
                           const std::function<CMIOObjectID(const std::string& key)>& find);

}  // namespace cmio
