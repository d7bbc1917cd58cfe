/*
 * Parses TXT records as a run of items, each one length byte followed by that many bytes.
 * TXTRecordGetItemAtIndex checks the index against TXTRecordGetCount first, so its own walk only
 * ever runs over a record already found to be well formed.
 */
#include <cstring>

#include "base/ByteReader.h"
#include "platform/dnssd/DnsSd.h"

uint16_t TXTRecordGetCount(uint16_t txtLen, const void* txtRecord) {
  // A null record is read as empty and counts zero items.
  base::CByteReader reader(txtRecord, txtRecord ? txtLen : 0);
  uint16_t count = 0;
  while (reader.left() > 0) {
    const uint8_t length = reader.U8();
    // Example: bytes {3,'a','=','b',5,'x'} hold one good item, then a length of 5 with one byte
    // left, so the whole record counts 0.
    if (!reader.Skip(length)) return 0;
    ++count;
  }
  return count;
}

DNSServiceErrorType TXTRecordGetItemAtIndex(uint16_t txtLen, const void* txtRecord, uint16_t itemIndex,
                                            uint16_t keyBufLen, char* key, uint8_t* valueLen,
                                            const void** value) {
  if (!key || !valueLen || !value || keyBufLen == 0) return kDNSServiceErr_BadParam;
  if (itemIndex >= TXTRecordGetCount(txtLen, txtRecord)) return kDNSServiceErr_Invalid;
  base::CByteReader reader(txtRecord, txtLen);
  // Needs no checks: the count above already proved every item before itemIndex fits.
  for (uint16_t i = 0; i < itemIndex; ++i) reader.Skip(reader.U8());
  const uint8_t length = reader.U8();
  const uint8_t* item = reader.Take(length);
  if (!reader.ok()) return kDNSServiceErr_Invalid;
  const void* equals = length ? std::memchr(item, '=', length) : nullptr;
  // "a=1" gives length 3 and keyLength 1, so the value is "1" with length 1. "flag" has no '=', so
  // the whole item is the key and the value is null.
  const size_t keyLength = equals ? static_cast<const uint8_t*>(equals) - item : length;
  // The terminator needs a byte, so a keyBufLen of 4 holds a key of at most 3.
  if (keyLength >= keyBufLen) return kDNSServiceErr_NoMemory;
  std::memcpy(key, item, keyLength);
  key[keyLength] = '\0';
  if (equals) {
    *value = item + keyLength + 1;
    *valueLen = static_cast<uint8_t>(length - keyLength - 1);
  } else {
    *value = nullptr;
    *valueLen = 0;
  }
  return kDNSServiceErr_NoError;
}
