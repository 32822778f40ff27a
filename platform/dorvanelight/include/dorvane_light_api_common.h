/* Result codes shared by the calls of libdorvaneLight. Callers compare with
 * DORVANE_LIGHT_SUCCESS only; every other value is a failure. */
#ifndef DORVANE_LIGHT_API_COMMON_H
#define DORVANE_LIGHT_API_COMMON_H

#if defined(__GNUC__)
#define DORVANE_LIGHT_API __attribute__((visibility("default")))
#else
#define DORVANE_LIGHT_API
#endif

typedef enum DorvaneLightReturnCode {
  DORVANE_LIGHT_SUCCESS = 0,
  DORVANE_LIGHT_ERROR_INVALID_HANDLE = 1
} DorvaneLightReturnCode;

#endif /* DORVANE_LIGHT_API_COMMON_H */
