// Lock annotations checked by clang's -Wthread-safety; empty elsewhere.
#pragma once

#if defined(__clang__)
#define YTHREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument vanishes here, so a misspelt lock name shows up only in a clang build.
#define YTHREAD_ANNOTATION(x)
#endif

#define YLOCKABLE YTHREAD_ANNOTATION(capability("mutex"))
#define YSCOPED_LOCKABLE YTHREAD_ANNOTATION(scoped_lockable)
#define YGUARDED_BY(m) YTHREAD_ANNOTATION(guarded_by(m))
// With no argument the capability is the object itself, as on YMutex::lock().
#define YACQUIRE(...) YTHREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define YRELEASE(...) YTHREAD_ANNOTATION(release_capability(__VA_ARGS__))
// For functions that take the lock themselves: a caller already holding it would deadlock.
#define YEXCLUDES(...) YTHREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define YREQUIRES(...) YTHREAD_ANNOTATION(requires_capability(__VA_ARGS__))
