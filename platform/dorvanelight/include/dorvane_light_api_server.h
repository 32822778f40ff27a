/* The recognition server of libdorvaneLight: create it from a settings record,
 * destroy it with the handle. The server runs on the library's own threads and
 * never calls back into the caller; the caller owns the handle from create until
 * destroy. create and destroy of one server run on one thread at a time. */
#ifndef DORVANE_LIGHT_API_SERVER_H
#define DORVANE_LIGHT_API_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include "dorvane_light_api_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque server handle. */
typedef struct DorvaneLightServer DorvaneLightServer;

/* Settings of a server; the library copies what it needs during create. */
typedef struct DorvaneLightServerConfig {
  int32_t port;            /* TCP port, 1..65535 */
  int32_t conns;           /* clients connected at once, >= 1 */
  int32_t threads;         /* worker threads, 1..1024 */
  int32_t threadQueueSize; /* clients waiting for a worker, >= 1 */
  int32_t queueTimeout;    /* ms a client waits for room in a full queue, >= 0 */
} DorvaneLightServerConfig;

#ifdef __cplusplus
#define DORVANE_LIGHT_STATIC_ASSERT static_assert
#else
#define DORVANE_LIGHT_STATIC_ASSERT _Static_assert
#endif
DORVANE_LIGHT_STATIC_ASSERT(sizeof(DorvaneLightServerConfig) == 20, "settings record is 20 bytes");
DORVANE_LIGHT_STATIC_ASSERT(offsetof(DorvaneLightServerConfig, port) == 0, "port at 0");
DORVANE_LIGHT_STATIC_ASSERT(offsetof(DorvaneLightServerConfig, conns) == 4, "conns at 4");
DORVANE_LIGHT_STATIC_ASSERT(offsetof(DorvaneLightServerConfig, threads) == 8, "threads at 8");
DORVANE_LIGHT_STATIC_ASSERT(offsetof(DorvaneLightServerConfig, threadQueueSize) == 12,
                            "threadQueueSize at 12");
DORVANE_LIGHT_STATIC_ASSERT(offsetof(DorvaneLightServerConfig, queueTimeout) == 16,
                            "queueTimeout at 16");
#undef DORVANE_LIGHT_STATIC_ASSERT

/* Writes the library's version numbers; returns DORVANE_LIGHT_SUCCESS. */
DORVANE_LIGHT_API int dorvaneLight_getVersion(int* major, int* minor, int* release);

/* The library's build text: constant, NUL-terminated, owned by the library. */
DORVANE_LIGHT_API const char* dorvaneLight_getBuildSHA1(void);

/* Creates a listening, serving server; null when a setting is out of range or
 * the port cannot be listened on. */
DORVANE_LIGHT_API DorvaneLightServer* dorvaneLightServer_create(DorvaneLightServerConfig* config);

/* Stops the server and frees it: refuses new clients at once, answers the
 * requests its clients have sent for up to the drain limit
 * (DORVANE_LIGHT_DRAIN_MS, 5000 ms by default), then closes its connections
 * and joins its threads. DORVANE_LIGHT_SUCCESS, or
 * DORVANE_LIGHT_ERROR_INVALID_HANDLE for null. */
DORVANE_LIGHT_API int dorvaneLightServer_destroy(DorvaneLightServer* server);

#ifdef __cplusplus
}
#endif

#endif /* DORVANE_LIGHT_API_SERVER_H */
