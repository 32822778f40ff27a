// Platform type names of ylib on Linux: every wrapper names the platform's
// handles through these, so that only this header knows what they are.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdio>

typedef pthread_t os_thread_t;       // thread handle
typedef pthread_mutex_t os_mutex_t;  // mutex
typedef sem_t os_sem_t;              // unnamed, process-private semaphore
typedef FILE* os_file_t;             // C standard-I/O stream
typedef int os_fd_t;                 // file descriptor
