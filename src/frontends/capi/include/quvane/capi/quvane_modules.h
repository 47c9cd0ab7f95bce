/* Modules through the C interface: create a measurement module on a connection by its name, set and
   read its parameters, run it, and read its results node by node and chunk by chunk as
   QVModuleEvent records. Included by quvane/capi/quvane.h; compiles as C99 and as C++.

   A module handle (nonzero 64-bit) belongs to the connection that created it and lives until
   qvAPIModClear, or until that connection's session is replaced (a new qvAPIConnect) or destroyed;
   both wait for the steps in progress of its modules to end (a step waiting on a slow server may
   take a while).

   Reading results: qvAPIModRead takes a snapshot: with an empty path, of what a read of the module
   returns (its results, and beside them the parameters that changed since the previous read, which
   on the first read is every parameter); with a non-empty path, of the matching parameters.
   qvAPIModNextNode steps through it (0x4003 when no node is left);
   qvAPIModGetChunk converts one chunk of the current node into a record that the module allocates;
   qvAPIModEventDeallocate gives it back. Pass a null record pointer to get a new record, or a record
   of the same module to have it reused (it may move: use the pointer written back). Records not
   given back are freed when the module ends. A chunk index outside 0 to chunk count - 1 gives
   QV_ERROR_INVALID_ARGUMENT (0x801F) and leaves the record as it was.

   A read of the results hands them over: the next read returns only what came after it (nothing,
   once the module has finished). qvAPIModSave after a read writes what that read returned; with
   neither results nor a read it fails. It returns once its file is complete, and its failure is
   the call's own, never a later call's; other calls on the module go on while it waits. Its file
   name is a name alone, the folder being the module's save/directory: a name with / or \ is
   refused with QV_ERROR_INVALID_ARGUMENT. After a module stopped on an error (a lost server), a
   read still returns what it gathered before, and qvAPIModSave writes what the last read returned
   before it returns. The first call after the stop fails with that error's code and text (and the
   set that met the loss, by its parameter, with the count of the sets it left unapplied); a later
   call that needs the module's thread fails with 0x8000 and a text saying that the module stopped
   after an error on its thread, naming the error: create the module again. A clear does not wait
   for the module's request to a slow server; it writes the saves asked for before it returns. */
#ifndef QUVANE_CAPI_QUVANE_MODULES_H
#define QUVANE_CAPI_QUVANE_MODULES_H

#include "quvane/capi/quvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header of the chunk a record was made from: 184 bytes. */
typedef struct QVChunkHeader {
  uint64_t systemtime;
  uint64_t createdtimestamp;
  uint64_t changedtimestamp;
  /* Bit 0 finished, bit 3 valid. */
  uint32_t flags;
  uint32_t moduleflags;
  uint32_t status;
  uint32_t reserved0;
  uint64_t chunksizebytes;
  uint64_t triggernumber;
  /* At most 31 characters and a terminator. */
  char name[32];
  uint32_t groupindex;
  uint32_t color;
  uint32_t activerow;
  uint32_t gridrows;
  uint32_t gridcols;
  uint32_t gridmode;
  uint32_t gridoperation;
  uint32_t griddirection;
  uint32_t gridrepetitions;
  uint32_t reserved1;
  double gridcoldelta;
  double gridcoloffset;
  double gridrowdelta;
  double gridrowoffset;
  double bandwidth;
  double center;
  double nenbw;
} QVChunkHeader;

/* The head of a QVEvent: what the value area holds and for which path. */
typedef struct QVModuleEventValue {
  /* Node value type code of the records; 0 for none. */
  uint32_t valueType;
  /* Number of records in the value area. */
  uint32_t count;
  /* At most 255 characters and a terminator. */
  char path[QV_EVENT_PATH_SIZE];
  /* The value area, 472 bytes into the record. */
  void* value;
} QVModuleEventValue;

/* One chunk of a module result. The record is the start of a block of `allocatedSize` bytes (a power
   of two, at least 1024): the QVChunkHeader follows at offset 288 (`header` points there), the value
   records of `value.valueType` at offset 472 (`value.value` points there). Value records as in a
   QVEvent of the same type; besides those:
   type 64 (sweep): timestamp, the sweep's 24-byte header, then per point one record of 6 (format 0),
     29 (format 1) or 36 (format 2, the last one a 32-bit flags word and 4 spare bytes) 8-byte fields;
   type 65 (spectrum): timestamp, the 80-byte spectrum header, then per point grid, filter, x, y, r;
   type 66 (advisor): timestamp, the 24-byte advisor header, then per point grid, x, y. */
typedef struct QVModuleEvent {
  uint64_t allocatedSize;
  QVChunkHeader* header;
  QVModuleEventValue value;
} QVModuleEvent;

#define QV_MODULE_EVENT_HEADER_OFFSET 288
#define QV_MODULE_EVENT_VALUE_OFFSET 472

QV_CAPI_LAYOUT_CHECK(chunk_header_size, sizeof(QVChunkHeader) == 184);
QV_CAPI_LAYOUT_CHECK(chunk_header_size_bytes, offsetof(QVChunkHeader, chunksizebytes) == 40);
QV_CAPI_LAYOUT_CHECK(chunk_header_name, offsetof(QVChunkHeader, name) == 56);
QV_CAPI_LAYOUT_CHECK(chunk_header_group, offsetof(QVChunkHeader, groupindex) == 88);
QV_CAPI_LAYOUT_CHECK(chunk_header_repetitions, offsetof(QVChunkHeader, gridrepetitions) == 120);
QV_CAPI_LAYOUT_CHECK(chunk_header_coldelta, offsetof(QVChunkHeader, gridcoldelta) == 128);
QV_CAPI_LAYOUT_CHECK(chunk_header_nenbw, offsetof(QVChunkHeader, nenbw) == 176);
QV_CAPI_LAYOUT_CHECK(module_event_size, sizeof(QVModuleEvent) == QV_MODULE_EVENT_HEADER_OFFSET);
QV_CAPI_LAYOUT_CHECK(module_event_header, offsetof(QVModuleEvent, header) == 8);
QV_CAPI_LAYOUT_CHECK(module_event_value, offsetof(QVModuleEvent, value) == 16);
QV_CAPI_LAYOUT_CHECK(module_event_count, offsetof(QVModuleEvent, value.count) == 20);
QV_CAPI_LAYOUT_CHECK(module_event_path, offsetof(QVModuleEvent, value.path) == 24);
QV_CAPI_LAYOUT_CHECK(module_event_pointer, offsetof(QVModuleEvent, value.value) == 280);

/* Creation and parameters. Names: "sweep", "zoomFFT", "trigger", "record", "pllAdvisor",
   "pidAdvisor", "deviceSettings", "precompensationAdvisor", "saveEngine", "awgModule",
   "impedanceModule", "multiDeviceSyncModule", "scopeModule", "dataAcquisitionModule",
   "quantumAnalyzerModule" (exact case); any other name is refused with QV_WARNING_NOTFOUND.
   A "sweep" takes its "device" first: until then only the listings, qvAPIModSubscribe and a set of
   "device" (or of "gridnode" to a device's node) work; every other call on it fails with 0x8000
   "Device has not been set. ...". */
QV_API_EXPORT QVResult_enum qvAPIModCreate(QVConnectionProxy* handle, uint64_t* moduleHandle, const char* name);
/* A number outside a parameter's range is clamped, and one that does not fit the module's other
   settings corrected, with a warning in the log that names the value a following get returns. NaN
   or an infinity into an integer parameter or where a module computes with the number, a value
   between two options and a grid that would take more memory than a grid may are refused with
   QV_ERROR_INVALID_ARGUMENT, and the value in use stays. */
QV_API_EXPORT QVResult_enum qvAPIModSetDoubleData(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                  const char* path, double value);
QV_API_EXPORT QVResult_enum qvAPIModSetIntegerData(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                   const char* path, int64_t value);
/* Any bytes, zeros included, set as a text. */
QV_API_EXPORT QVResult_enum qvAPIModSetByteArray(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                 const char* path, const uint8_t* bytes, uint32_t length);
/* At most the first 65536 bytes are taken. */
QV_API_EXPORT QVResult_enum qvAPIModSetString(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                              const char* value);
/* Surrogates and code points from 0x110000 are dropped; cut to 65536 UTF-8 bytes at a character. */
QV_API_EXPORT QVResult_enum qvAPIModSetStringUnicode(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                     const char* path, const wchar_t* value);
/* `elementType` is a QVVectorElementType_enum code (0 to 8). */
QV_API_EXPORT QVResult_enum qvAPIModSetVector(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                              const void* data, uint32_t elementType, uint32_t count);
QV_API_EXPORT QVResult_enum qvAPIModGetInteger(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                               int64_t* value);
QV_API_EXPORT QVResult_enum qvAPIModGetDouble(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                              double* value);
/* `length` receives the size needed with the terminator, also when the buffer is too small (0x8010). */
QV_API_EXPORT QVResult_enum qvAPIModGetString(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                              char* buffer, uint32_t* length, uint32_t bufferSize);
/* The same in 32-bit code points; malformed UTF-8 is dropped. */
QV_API_EXPORT QVResult_enum qvAPIModGetStringUnicode(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                     const char* path, wchar_t* buffer, uint32_t* length,
                                                     uint32_t bufferSize);
/* `bufferSize` in bytes; too small: 0x8010, the size needed written to it and 0 to `count`. */
QV_API_EXPORT QVResult_enum qvAPIModGetVector(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                              void* buffer, uint32_t* bufferSize, int32_t* elementType,
                                              uint32_t* count);

/* Running. A subscribe that is refused (a channel the device lacks, or a grid beyond the memory a
   grid may take: QV_ERROR_INVALID_ARGUMENT) leaves nothing subscribed, in the module or on the data
   server. */
QV_API_EXPORT QVResult_enum qvAPIModSubscribe(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path);
QV_API_EXPORT QVResult_enum qvAPIModUnSubscribe(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                const char* path);
QV_API_EXPORT QVResult_enum qvAPIModSave(QVConnectionProxy* handle, uint64_t moduleHandle, const char* fileName);
QV_API_EXPORT QVResult_enum qvAPIModExecute(QVConnectionProxy* handle, uint64_t moduleHandle);
QV_API_EXPORT QVResult_enum qvAPIModTrigger(QVConnectionProxy* handle, uint64_t moduleHandle);
QV_API_EXPORT QVResult_enum qvAPIModFinish(QVConnectionProxy* handle, uint64_t moduleHandle);
/* Stops the module; the handle is invalid afterwards. A module whose thread does not stop within
   10 s (a step waiting on a slow server) fails the call and stays: clear it again later. */
QV_API_EXPORT QVResult_enum qvAPIModClear(QVConnectionProxy* handle, uint64_t moduleHandle);
/* 1 when finished, else 0. */
QV_API_EXPORT QVResult_enum qvAPIModFinished(QVConnectionProxy* handle, uint64_t moduleHandle, int64_t* finished);
QV_API_EXPORT QVResult_enum qvAPIModProgress(QVConnectionProxy* handle, uint64_t moduleHandle, double* progress);
/* Paths joined by "\n"; the text must fit with its terminator (else 0x8010, nothing written). */
QV_API_EXPORT QVResult_enum qvAPIModListNodes(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path,
                                              char* buffer, uint32_t bufferSize, uint32_t flags);
QV_API_EXPORT QVResult_enum qvAPIModListNodesJSON(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                  const char* path, char* buffer, uint32_t bufferSize,
                                                  uint32_t flags);

/* Results. */
QV_API_EXPORT QVResult_enum qvAPIModRead(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path);
/* A path that does not fit gives 0x8010 with the node still selected, type and chunk count written and
   the path truncated. When no node is left (or no qvAPIModRead came first) the result is 0x4003 and
   the last error is empty. */
QV_API_EXPORT QVResult_enum qvAPIModNextNode(QVConnectionProxy* handle, uint64_t moduleHandle, char* path,
                                             uint32_t pathBufferSize, int32_t* valueType, uint64_t* chunkCount);
QV_API_EXPORT QVResult_enum qvAPIModGetChunk(QVConnectionProxy* handle, uint64_t moduleHandle, int64_t chunkIndex,
                                             QVModuleEvent** event);
QV_API_EXPORT QVResult_enum qvAPIModEventDeallocate(QVConnectionProxy* handle, uint64_t moduleHandle,
                                                    QVModuleEvent* event);

#ifdef __cplusplus
}
#endif

#endif
