// Numbers keep the type they were made with; reads in another type say whether
// they lost anything.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/cf/CFInternal.h"

namespace {

// Gives the enumerator's own spelling for Describe; a value outside the six falls through to the
// final return.
const char* NumberTypeName(CFNumberType t) {
  switch (t) {
    case kCFNumberSInt8Type: return "kCFNumberSInt8Type";
    case kCFNumberSInt16Type: return "kCFNumberSInt16Type";
    case kCFNumberSInt32Type: return "kCFNumberSInt32Type";
    case kCFNumberSInt64Type: return "kCFNumberSInt64Type";
    case kCFNumberFloat32Type: return "kCFNumberFloat32Type";
    case kCFNumberFloat64Type: return "kCFNumberFloat64Type";
  }
  return "";
}

// Relies on the six types being numbered consecutively in the enum, so anything outside 1 through
// 6 is rejected.
bool KnownType(CFNumberType t) { return t >= kCFNumberSInt8Type && t <= kCFNumberFloat64Type; }

template <typename T>
bool StoreInteger(int64_t v, void* out) {
  // The range check runs on the 64-bit value before narrowing, and the narrowed bits are written
  // even when they do not fit; for example, 300 into int8_t writes the low byte, 44, and returns
  // false.
  const bool fits = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  const T t = static_cast<T>(v);
  std::memcpy(out, &t, sizeof t);
  return fits;
}

// The upper bound is -min as a double (128 for int8_t), which is exact, unlike max for int64_t,
// which rounds up to 2^63; 127.9 writes 127 but returns false, and 128.0 or NaN writes 0 and
// returns false.
template <typename T>
bool StoreIntegerFromReal(double d, void* out) {
  // In range when the truncated value fits; lossless when it is also whole.
  const bool inRange = std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                       d < -static_cast<double>(std::numeric_limits<T>::min());
  // Out-of-range or non-finite values never reach static_cast, where the conversion would be
  // undefined; 0 is written instead.
  const T t = inRange ? static_cast<T>(d) : T(0);
  std::memcpy(out, &t, sizeof t);
  return inRange && std::trunc(d) == d;
}

const __CFNumber* AsNumber(CFNumberRef n) { return CFCast<__CFNumber>(n, cf::kTypeNumber); }

}  // namespace

// Compares by value whatever type the numbers were made with, matching Hash, so an SInt8 5 equals
// an SInt32 5 and a Float64 5.0.
bool __CFNumber::Equal(const CRefObject& o) const {
  const auto& n = static_cast<const __CFNumber&>(o);
  if (IsFloat() || n.IsFloat()) {
    const double a = IsFloat() ? real : static_cast<double>(integer);
    const double b = n.IsFloat() ? n.real : static_cast<double>(n.integer);
    if (IsFloat() && n.IsFloat()) return a == b || (std::isnan(a) && std::isnan(b));  // NaN is one value
    // Mixed: equal only when the real one is exactly that integer.
    const double r = IsFloat() ? a : b;
    const int64_t i = IsFloat() ? n.integer : integer;
    // The bounds keep the int64_t cast defined, and 2^63 itself is excluded because it does not
    // fit; 3.0 against 3 is equal, while 3.5 against 3 fails the trunc test.
    return std::trunc(r) == r && r >= -9223372036854775808.0 && r < 9223372036854775808.0 &&
           static_cast<int64_t>(r) == i;
  }
  return integer == n.integer;
}

// Values that Equal treats as the same get one hash: a whole real in int64_t range hashes as that
// integer (2.0 and 2 both give 2), every NaN shares one code, and other reals use
// std::hash<double>.
CFHashCode __CFNumber::Hash() const {
  if (!IsFloat()) return static_cast<CFHashCode>(integer);
  if (std::trunc(real) == real && real >= -9223372036854775808.0 && real < 9223372036854775808.0)
    return static_cast<CFHashCode>(static_cast<int64_t>(real));
  return std::isnan(real) ? 0x7ff8 : std::hash<double>()(real);
}

std::string __CFNumber::Describe() const {
  char buf[96];
  if (IsFloat())
    std::snprintf(buf, sizeof buf, "{value = %+.20f, type = %s}", real, NumberTypeName(type));
  else
    std::snprintf(buf, sizeof buf, "{value = %+" PRId64 ", type = %s}", integer, NumberTypeName(type));
  return buf;
}

CFTypeID CFNumberGetTypeID() { return cf::kTypeNumber; }

// The allocator is ignored; an integer type is read at its own width and passed as the integer
// argument with real 0, floats the other way round; a null pointer or unknown type gives null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  if (!valuePtr || !KnownType(type)) return nullptr;
  switch (type) {
    case kCFNumberSInt8Type: return new __CFNumber(type, *static_cast<const int8_t*>(valuePtr), 0);
    case kCFNumberSInt16Type: return new __CFNumber(type, *static_cast<const int16_t*>(valuePtr), 0);
    case kCFNumberSInt32Type: return new __CFNumber(type, *static_cast<const int32_t*>(valuePtr), 0);
    case kCFNumberSInt64Type: return new __CFNumber(type, *static_cast<const int64_t*>(valuePtr), 0);
    case kCFNumberFloat32Type: return new __CFNumber(type, 0, *static_cast<const float*>(valuePtr));
    case kCFNumberFloat64Type: return new __CFNumber(type, 0, *static_cast<const double*>(valuePtr));
  }
  return nullptr;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  const __CFNumber* n = AsNumber(number);
  // A null or non-number answers kCFNumberSInt32Type, which cannot be told apart from a real
  // SInt32 number.
  return n ? n->type : kCFNumberSInt32Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  const __CFNumber* n = AsNumber(number);
  return n && n->IsFloat();
}

// Once the argument checks pass, every path writes a value, even when it returns false.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  const __CFNumber* n = AsNumber(number);
  if (!n || !valuePtr || !KnownType(type)) return false;
  if (type == kCFNumberFloat64Type || type == kCFNumberFloat32Type) {
    const double d = n->IsFloat() ? n->real : static_cast<double>(n->integer);
    // An integer above 2^53 may round; check by converting back (2^63 itself is out of range).
    const bool exact = n->IsFloat() || (d < 9223372036854775808.0 && static_cast<int64_t>(d) == n->integer);
    if (type == kCFNumberFloat64Type) {
      std::memcpy(valuePtr, &d, sizeof d);
      return exact;
    }
    // Float32 also needs the double to survive narrowing: 0.1 fails and 0.5 passes; NaN is let
    // through because NaN never compares equal.
    const float f = static_cast<float>(d);
    std::memcpy(valuePtr, &f, sizeof f);
    return exact && (std::isnan(d) || static_cast<double>(f) == d);
  }
  if (n->IsFloat()) {
    switch (type) {
      case kCFNumberSInt8Type: return StoreIntegerFromReal<int8_t>(n->real, valuePtr);
      case kCFNumberSInt16Type: return StoreIntegerFromReal<int16_t>(n->real, valuePtr);
      case kCFNumberSInt32Type: return StoreIntegerFromReal<int32_t>(n->real, valuePtr);
      // The default covers SInt64, the only integer type left after KnownType and the float
      // branch.
      default: return StoreIntegerFromReal<int64_t>(n->real, valuePtr);
    }
  }
  switch (type) {
    case kCFNumberSInt8Type: return StoreInteger<int8_t>(n->integer, valuePtr);
    case kCFNumberSInt16Type: return StoreInteger<int16_t>(n->integer, valuePtr);
    case kCFNumberSInt32Type: return StoreInteger<int32_t>(n->integer, valuePtr);
    default: return StoreInteger<int64_t>(n->integer, valuePtr);
  }
}

namespace {
__CFBoolean* MakeBoolean(bool v) {
  auto* b = new __CFBoolean(v);
  b->MakeImmortal();
  return b;
}
}  // namespace

// Both constants are built during static initialization and made immortal, so CFRelease never
// frees them.
const CFBooleanRef kCFBooleanTrue = MakeBoolean(true);
const CFBooleanRef kCFBooleanFalse = MakeBoolean(false);

CFTypeID CFBooleanGetTypeID() { return cf::kTypeBoolean; }

// False for null or a non-boolean as well as for kCFBooleanFalse.
Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const __CFBoolean* b = CFCast<__CFBoolean>(boolean, cf::kTypeBoolean);
  return b && b->value;
}
