/*
 * Maps each annotation macro through ZUNO_TSA onto the clang thread-safety attribute of the same
 * meaning.
 */
#pragma once
// Clang thread-safety annotations: who may touch what. No-ops on other compilers;
// TSan checks at run time what these state.
#if defined(__clang__)
#define ZUNO_TSA(x) __attribute__((x))
#else
// On other compilers every macro expands to nothing, so annotated declarations compile unchanged
// and go unchecked.
#define ZUNO_TSA(x)
#endif

#define CAPABILITY(x) ZUNO_TSA(capability(x))
#define SCOPED_CAPABILITY ZUNO_TSA(scoped_lockable)
// GUARDED_BY lets a member be read or written only while the named capability is held.
// PT_GUARDED_BY puts that rule on the data a pointer points to.
#define GUARDED_BY(x) ZUNO_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZUNO_TSA(pt_guarded_by(x))
#define REQUIRES(...) ZUNO_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZUNO_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZUNO_TSA(acquire_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZUNO_TSA(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZUNO_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZUNO_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZUNO_TSA(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) ZUNO_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZUNO_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZUNO_TSA(no_thread_safety_analysis)
