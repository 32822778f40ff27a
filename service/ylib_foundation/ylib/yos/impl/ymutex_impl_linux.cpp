// YMutex over a POSIX mutex with default (non-recursive) attributes.
#include "yos/ymutex.h"

YMutex::YMutex() { pthread_mutex_init(&osmutex, nullptr); }

YMutex::~YMutex() { pthread_mutex_destroy(&osmutex); }

void YMutex::lock() { pthread_mutex_lock(&osmutex); }

void YMutex::unlock() { pthread_mutex_unlock(&osmutex); }
