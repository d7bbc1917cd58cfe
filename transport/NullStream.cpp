/*
 * The single shared instance that protocol traces write into and that discards them.
 */
#include "transport/NullStream.h"

NullStream g_NullStream;
