/*
 * Reads CFStrings as UTF-8 and answers string-to-object-id translation requests. AnswerTranslation
 * validates the AudioValueTranslation record, turns its input string into text, and writes the
 * object id the given lookup returns.
 */
#include "platform/cmio/Translation.h"

#include <cstring>

namespace cmio {

std::string Text(CFStringRef s) {
  if (CFGetTypeID(s) != CFStringGetTypeID()) return {};
  // The maximum UTF-8 size plus one for the terminator; the resize below trims the unused tail.
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<size_t>(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

OSStatus AnswerTranslation(UInt32 dataSize, UInt32* dataUsed, void* data,
                           const std::function<CMIOObjectID(const std::string& key)>& find) {
  // The record must fit, and its input must hold a CFStringRef and its output an object id;
  // otherwise nothing is written.
  if (dataSize < sizeof(AudioValueTranslation) || !data) return kCMIOHardwareBadPropertySizeError;
  auto* t = static_cast<AudioValueTranslation*>(data);
  if (!t->mInputData || t->mInputDataSize < sizeof(CFStringRef) || !t->mOutputData ||
      t->mOutputDataSize < sizeof(CMIOObjectID))
    return kCMIOHardwareBadPropertySizeError;
  const CMIOObjectID found = find(Text(*static_cast<const CFStringRef*>(t->mInputData)));
  // Copied bytewise, so the output buffer need not be aligned.
  std::memcpy(t->mOutputData, &found, sizeof found);
  if (dataUsed) *dataUsed = sizeof(AudioValueTranslation);
  return kCMIOHardwareNoError;
}

}  // namespace cmio
