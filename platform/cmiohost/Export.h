#pragma once
// Calls of the in-process DAL host: one shared library per process, so every
// plug-in it loads meets the same objects, listeners and main run loop.
#define CMIOHOST_EXPORT __attribute__((visibility("default")))
