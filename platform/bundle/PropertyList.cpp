/*
 * Reads an XML property list with Qt's stream reader and builds CoreFoundation objects from it by
 * recursive descent. CopyPropertyListFromXML checks for the plist root and hands its single child
 * to ReadValue, which picks ReadDict, ReadArray or a scalar builder by element name. Each reader
 * leaves the stream past its own end tag, so the calling loop goes on with the next sibling. Depth
 * grows by one per container level. Any failure returns an empty reference, which unwinds the
 * whole parse to null.
 */
#include "platform/bundle/PropertyList.h"

#include <QXmlStreamReader>

namespace bundle {
namespace {

// Deeper nesting is refused rather than recursed into.
constexpr int kMaxDepth = 64;

// Declared ahead because ReadDict and ReadArray recurse into it.
cf::CRef<CFTypeRef> ReadValue(QXmlStreamReader& xml, int depth);

cf::CRef<CFTypeRef> MakeString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return cf::CRef<CFTypeRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.constData()),
                                                     utf8.size(), kCFStringEncodingUTF8, false));
}

// Keys and values must alternate: a non-key element where a key belongs, or a key with no value
// after it, fails the whole dictionary. A repeated key keeps the later value, since
// CFDictionarySetValue replaces it.
cf::CRef<CFTypeRef> ReadDict(QXmlStreamReader& xml, int depth) {
  cf::CRef<CFMutableDictionaryRef> dict(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  // readNextStartElement returns false at the dict's end tag, which ends the loop.
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("key")) return {};
    cf::CRef<CFTypeRef> key = MakeString(xml.readElementText());
    if (!key || !xml.readNextStartElement()) return {};
    cf::CRef<CFTypeRef> value = ReadValue(xml, depth + 1);
    if (!value) return {};
    CFDictionarySetValue(dict.get(), key.get(), value.get());
  }
  // The loop also stops on a parse error, so hasError tells a proper end tag apart from broken
  // XML.
  return xml.hasError() ? cf::CRef<CFTypeRef>() : cf::CRef<CFTypeRef>(dict.release());
}

cf::CRef<CFTypeRef> ReadArray(QXmlStreamReader& xml, int depth) {
  cf::CRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  while (xml.readNextStartElement()) {
    cf::CRef<CFTypeRef> value = ReadValue(xml, depth + 1);
    if (!value) return {};
    CFArrayAppendValue(array.get(), value.get());
  }
  return xml.hasError() ? cf::CRef<CFTypeRef>() : cf::CRef<CFTypeRef>(array.release());
}

// The element the reader stands on, read to its end.
cf::CRef<CFTypeRef> ReadValue(QXmlStreamReader& xml, int depth) {
  // The root is read at depth 0, so values at depths 0 through 64 are accepted; a child at depth
  // 65 returns null.
  if (depth > kMaxDepth) return {};
  const QStringRef name = xml.name();
  if (name == QLatin1String("dict")) return ReadDict(xml, depth);
  if (name == QLatin1String("array")) return ReadArray(xml, depth);
  if (name == QLatin1String("string")) return MakeString(xml.readElementText());
  if (name == QLatin1String("true") || name == QLatin1String("false")) {
    const bool value = name == QLatin1String("true");
    // Booleans carry no text, so skipCurrentElement moves past the end tag, as readElementText
    // does in the other branches.
    xml.skipCurrentElement();
    return cf::CRef<CFTypeRef>::Retained(value ? kCFBooleanTrue : kCFBooleanFalse);
  }
  if (name == QLatin1String("integer")) {
    bool ok = false;
    // Trimming lets "<integer> 42 </integer>" parse; non-numeric text or a value outside the
    // 64-bit range leaves ok false and returns null.
    const qlonglong v = xml.readElementText().trimmed().toLongLong(&ok);
    if (!ok) return {};
    const SInt64 value = v;
    return cf::CRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
  }
  if (name == QLatin1String("real")) {
    bool ok = false;
    const double value = xml.readElementText().trimmed().toDouble(&ok);
    if (!ok) return {};
    return cf::CRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberFloat64Type, &value));
  }
  // Any other element name is refused.
  return {};
}

}  // namespace

CFTypeRef CopyPropertyListFromXML(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  // The outer element must be plist.
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist")) return nullptr;
  if (!reader.readNextStartElement()) return nullptr;
  cf::CRef<CFTypeRef> root = ReadValue(reader, 0);
  if (!root) return nullptr;
  // Exactly one value inside <plist>, and nothing broken after it.
  if (reader.readNextStartElement() || reader.hasError()) return nullptr;
  return root.release();
}

}  // namespace bundle
