/*
 * Selectors and object ids are plain 32-bit unsigned values. Every error status below is built by
 * FourCC from a four-character text, and only zero means success.
 */
#pragma once
// Object ids and status codes the runtime and its clients share.
#include "platform/cf/MacTypes.h"

using CMIOObjectID = UInt32;
using CMIOObjectPropertySelector = UInt32;

constexpr OSStatus kCMIOHardwareNoError = 0;
constexpr OSStatus kCMIOHardwareUnspecifiedError = FourCC("what");
constexpr OSStatus kCMIOHardwareUnknownPropertyError = FourCC("who?");
constexpr OSStatus kCMIOHardwareBadPropertySizeError = FourCC("!siz");
constexpr OSStatus kCMIOHardwareBadObjectError = FourCC("!obj");
constexpr OSStatus kCMIOHardwareIllegalOperationError = FourCC("nope");
constexpr OSStatus kCMIOHardwareBadStreamError = FourCC("!str");
constexpr OSStatus kCMIOHardwareNotRunningError = FourCC("stop");
