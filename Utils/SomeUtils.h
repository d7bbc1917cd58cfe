#pragma once
// Conversions between CoreFoundation objects and standard strings and numbers.
// Objects passed in stay owned by the caller.
#include <string>

#include "platform/cf/CoreFoundation.h"

std::string StrFromCFString(CFStringRef str);
// A string's text; any other object's description; empty for null.
std::string StrFromCFType(CFTypeRef ref);
// A number that is a whole value in 0..4294967295; 0 for anything else.
UInt32 UInt32FromCFType(CFTypeRef ref);
// The root object of a keyed archive (the caller releases it); null for null
// bytes and for bytes that are not an archive.
CFTypeRef CopyDictionaryFromNSData(const void* bytes, UInt32 length);
std::string StrFromNSObject(NSObject* object);
// "Yes" for any non-zero value, "No" for zero.
std::string StrFromBoolean(const unsigned char& value);
