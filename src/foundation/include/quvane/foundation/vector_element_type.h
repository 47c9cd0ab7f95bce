/* Element types of vector node values. */
#ifndef QUVANE_FOUNDATION_VECTOR_ELEMENT_TYPE_H
#define QUVANE_FOUNDATION_VECTOR_ELEMENT_TYPE_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
/* C++ fixes the width so that any 32-bit code a caller passes is a valid value of the type. */
typedef enum QVVectorElementType_enum : int32_t {
#else
typedef enum QVVectorElementType_enum {
#endif
  QV_VECTOR_ELEMENT_TYPE_UINT8 = 0,
  QV_VECTOR_ELEMENT_TYPE_UINT16 = 1,
  QV_VECTOR_ELEMENT_TYPE_UINT32 = 2,
  QV_VECTOR_ELEMENT_TYPE_UINT64 = 3,
  QV_VECTOR_ELEMENT_TYPE_FLOAT = 4,
  QV_VECTOR_ELEMENT_TYPE_DOUBLE = 5,
  QV_VECTOR_ELEMENT_TYPE_ASCIIZ = 6, /* zero-terminated text, one byte per element */
  QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT = 7,
  QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE = 8
} QVVectorElementType_enum;

#ifdef __cplusplus
}
#endif

#endif
