/* Compiling a Kadrel sequencer program for an AWG without a data server. Included by
   quvane/capi/quvane.h; compiles as C99 and as C++.

   qvAPIAllocateCompileResult makes a result record (all fields zero); qvAPICompileKadrel fills it
   with the ELF image and a JSON text of extra information; qvAPIDeallocateCompileResult frees the
   record with both buffers. The buffers belong to the library: a later qvAPICompileKadrel into the
   same record replaces them, and pointers read before it are then invalid. A record serves one
   call at a time. */
#ifndef QUVANE_CAPI_QUVANE_COMPILE_H
#define QUVANE_CAPI_QUVANE_COMPILE_H

#include "quvane/capi/quvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 24 bytes: elfData at 0, elfSize at 8, extraInfo at 16. */
typedef struct QVCompileResult {
  /* The ELF image, or null. */
  uint8_t* elfData;
  /* Bytes at elfData; 0 when there is no image. */
  uint32_t elfSize;
  /* Zero-terminated JSON text, or null. On success {"messages": ..., "maxelfsize": ...}; on
     failure {"messages": "Error: " followed by the failure's text}. */
  char* extraInfo;
} QVCompileResult;

/* Null when memory is exhausted. */
QV_API_EXPORT QVCompileResult* qvAPIAllocateCompileResult(void);
/* Frees the record and its buffers; a null pointer is ignored. */
QV_API_EXPORT void qvAPIDeallocateCompileResult(QVCompileResult* result);
/* Compiles `sourceString` for the AWG core group `index` of a device of model `deviceType` with the
   newline-separated `deviceOptions` (null: none). Models accepted: "CATREL", "CATRELLI",
   "CATRELAWG", "CATRELIA", "CATRELQA", "EVRANO4", "EVRANO8", "FENVIKQA2", "FENVIKQA4", "FENVIKSG4",
   "FENVIKSG8" and "FENVIKQC" (the last with the sequencer "qa" or "sg", not "auto"); any other,
   the family name "EVRANO" alone among them, is unsupported. `keywordArguments` is a JSON object
   text (null: "{}") with the keys "sequencer" ("qa", "sg" or "auto"), "samplerate" (a
   floating-point number such as 2.4e9, required for EVRANO4 and EVRANO8 only), "filename",
   "wavepath" and "waveforms" (file names separated by ";", relative to the wave path). A null source, device type or record gives
   QV_ERROR_INVALID_ARGUMENT and leaves the record untouched; bad keyword arguments and unsupported
   devices give QV_ERROR_INVALID_ARGUMENT, a program that does not compile QV_ERROR_GENERAL, both
   with no image and the error in extraInfo. A program does not compile whose image would be larger
   than the device's "maxelfsize", nor one that plays a waveform file the device could never hold;
   a file it does not use is not read. */
QV_API_EXPORT QVResult_enum qvAPICompileKadrel(const char* sourceString, const char* deviceType,
                                               const char* deviceOptions, uint32_t index,
                                               const char* keywordArguments, QVCompileResult* result);

#ifdef __cplusplus
}
#endif

#endif
