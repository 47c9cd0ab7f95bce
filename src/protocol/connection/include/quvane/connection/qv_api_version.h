/* API levels that a client asks a data server for when it connects. */
#ifndef QUVANE_CONNECTION_QV_API_VERSION_H
#define QUVANE_CONNECTION_QV_API_VERSION_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
/* C++ fixes the width so that any 32-bit level a caller passes is a valid value of the type. */
typedef enum QVAPIVersion_enum : int32_t {
#else
typedef enum QVAPIVersion_enum {
#endif
  QV_API_LEVEL0 = 0,
  QV_API_LEVEL1 = 1,
  QV_API_LEVEL4 = 4,
  QV_API_LEVEL5 = 5,
  QV_API_LEVEL6 = 6
} QVAPIVersion_enum;

#ifdef __cplusplus
}
#endif

#endif
