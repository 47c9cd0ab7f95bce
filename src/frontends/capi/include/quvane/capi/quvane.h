/* The C interface of the client library: one handle per data-server connection, plain functions that
   return a QVResult_enum code (0 on success) and hand values out through pointers. Compiles as C99
   and as C++.

   Handles: qvAPIInit makes one, qvAPIDestroy ends it. A pointer that qvAPIInit did not return, or
   one already destroyed, is refused (0x800C, or 0x801F where noted) without being read.

   Threads: a handle serves one call at a time, the discovery functions included. A call made on
   it while another thread is in a call on it returns 0x801C at once and changes nothing, not even
   the last error text; so does qvAPIDestroy. qvAPIDisconnect from another thread is the
   exception: the running call, whatever it waits for (a poll of 0xFFFFFFFF ms, a discovery
   round), ends within about 50 ms with 0x800C and the last error "The session was disconnected
   by another call while this one ran."; qvAPIDisconnect returns 0 once it has ended and the
   session is disconnected, so that qvAPIDestroy then succeeds. A program that polls on one thread
   and reads or sets on another needs a handle per thread or a lock of its own. Different handles
   are independent and may be used from different threads at once.

   A handle that has never been connected (no qvAPIConnect yet, or the last connect failed):
   every call that needs the data server returns QV_ERROR_CONNECTION (0x800C), leaves its outputs
   untouched, and qvAPIGetLastError gives "QVAPIConnectionException with status code: 32780 -
   Connection invalid. Extended information: The session has not been connected to a data
   server." The discovery functions need no connection.

   Wide texts are arrays of 32-bit code points (wchar_t on the platforms this library is built
   for). */
#ifndef QUVANE_CAPI_QUVANE_H
#define QUVANE_CAPI_QUVANE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "quvane/connection/qv_api_version.h"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/nodes/qv_event.h"

#if defined(__GNUC__)
#define QV_API_EXPORT __attribute__((visibility("default")))
#else
#define QV_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The connection handle; C programs only hold pointers to it. */
typedef struct QVConnectionProxy QVConnectionProxy;

/* The DIO record under the name the C functions use. */
typedef QVDioSample QVDIOSample;

/* Record layouts are part of the interface: a build whose records differ does not compile. */
#define QV_CAPI_LAYOUT_CHECK(name, condition) typedef char qv_capi_layout_##name[(condition) ? 1 : -1]
QV_CAPI_LAYOUT_CHECK(demod_size, sizeof(QVDemodSample) == 64);
QV_CAPI_LAYOUT_CHECK(demod_dio, offsetof(QVDemodSample, dioBits) == 40);
QV_CAPI_LAYOUT_CHECK(demod_aux1, offsetof(QVDemodSample, auxIn1) == 56);
QV_CAPI_LAYOUT_CHECK(dio_size, sizeof(QVDioSample) == 16);
QV_CAPI_LAYOUT_CHECK(dio_reserved, offsetof(QVDioSample, reserved) == 12);
QV_CAPI_LAYOUT_CHECK(auxin_size, sizeof(QVAuxInSample) == 24);
QV_CAPI_LAYOUT_CHECK(auxin_ch1, offsetof(QVAuxInSample, ch1) == 16);
QV_CAPI_LAYOUT_CHECK(event_size, sizeof(QVEvent) == 4194576);
QV_CAPI_LAYOUT_CHECK(event_path, offsetof(QVEvent, path) == 8);
QV_CAPI_LAYOUT_CHECK(event_value, offsetof(QVEvent, value) == 264);
QV_CAPI_LAYOUT_CHECK(event_data, offsetof(QVEvent, data) == 272);
QV_CAPI_LAYOUT_CHECK(wide_char, sizeof(wchar_t) == 4);

/* Handle, version, error texts, logging, utilities. */
QV_API_EXPORT QVResult_enum qvAPIInit(QVConnectionProxy** handle);
/* A null, foreign or already destroyed handle gives 0x801F; a handle in a call on another thread 0x801C. */
QV_API_EXPORT QVResult_enum qvAPIDestroy(QVConnectionProxy* handle);
QV_API_EXPORT QVResult_enum qvAPIGetVersion(const char** version);
QV_API_EXPORT QVResult_enum qvAPIGetRevision(uint32_t* revision);
QV_API_EXPORT QVResult_enum qvAPIGetCommitHash(const char** commitHash);
/* `resultClass` may be null. The text lives as long as the process. */
QV_API_EXPORT QVResult_enum qvAPIGetError(QVResult_enum result, const char** text, int32_t* resultClass);
/* Copies the last error whole, or nothing (0x8010) when it does not fit with its terminator. The
   last error belongs to the last call on the handle: a call that succeeds leaves it empty, and a
   call that fails sets its own text, also when it is refused for a null argument ("Invalid argument
   received: 'path' is a null pointer.") or for a buffer that is too small. Only calls with an
   invalid handle, and this function when it succeeds or its buffer is too small, leave it as it was. */
QV_API_EXPORT QVResult_enum qvAPIGetLastError(QVConnectionProxy* handle, char* buffer, uint32_t bufferSize);
QV_API_EXPORT void qvAPISetDebugLevel(int32_t severity);
QV_API_EXPORT void qvAPIWriteDebugLog(int32_t severity, const char* message);
QV_API_EXPORT QVResult_enum qvAPIListImplementations(char* buffer, uint32_t bufferSize);
/* A null file name or a negative size gives 0x801F and touches nothing. Otherwise the buffer is
   filled with zeros and the count set to 0 before reading; on every return the buffer holds the
   bytes stored so far and the count is one past the highest position written. */
QV_API_EXPORT QVResult_enum ReadMEMFile(const char* fileName, uint8_t* buffer, int32_t bufferSize, int32_t* bytesUsed);
/* Seconds of a timestamp of a 210 MHz clock (ticks times 1/210e6). A device's timestamps count its
   own clock: their seconds are ticks times the double node /devN/system/properties/timebase, as
   docs/capi_example.c shows. */
QV_API_EXPORT double qvAPISecondsTimeStamp(uint64_t timeStamp);

/* Connections and devices. qvAPIConnect connects at API level 1 (QV_API_LEVEL1); qvAPIConnectEx
   takes the level (docs/capi_example.c uses QV_API_LEVEL6). `implementation` may be null; only
   "qvAPI_Core" is accepted. A failed connect names its cause by its code: 0x800A the server
   refused the connection, 0x800B the host name is unknown, 0x800C an API level the server does not
   take or a server that did not answer in time. */
QV_API_EXPORT QVResult_enum qvAPIConnect(QVConnectionProxy* handle, const char* host, uint16_t port);
QV_API_EXPORT QVResult_enum qvAPIConnectEx(QVConnectionProxy* handle, const char* host, uint16_t port,
                                           QVAPIVersion_enum apiLevel, const char* implementation);
QV_API_EXPORT QVResult_enum qvAPIDisconnect(QVConnectionProxy* handle);
QV_API_EXPORT QVResult_enum qvAPIGetConnectionAPILevel(QVConnectionProxy* handle, QVAPIVersion_enum* apiLevel);
/* A listing of a path that names nothing is empty: no paths, and the JSON object "{}" (with line
   breaks). A device that the server does not serve is refused by the device functions with 0x800E,
   naming it. */
QV_API_EXPORT QVResult_enum qvAPIListNodes(QVConnectionProxy* handle, const char* path, char* buffer,
                                           uint32_t bufferSize, uint32_t flags);
QV_API_EXPORT QVResult_enum qvAPIListNodesJSON(QVConnectionProxy* handle, const char* path, char* buffer,
                                               uint32_t bufferSize, uint32_t flags);
QV_API_EXPORT QVResult_enum qvAPIUpdateDevices(QVConnectionProxy* handle);
QV_API_EXPORT QVResult_enum qvAPIConnectDevice(QVConnectionProxy* handle, const char* deviceSerial,
                                               const char* deviceInterface, const char* parameters);
QV_API_EXPORT QVResult_enum qvAPIDisconnectDevice(QVConnectionProxy* handle, const char* deviceSerial);
QV_API_EXPORT QVResult_enum qvAPIEchoDevice(QVConnectionProxy* handle, const char* deviceSerial);
QV_API_EXPORT QVResult_enum qvAPISync(QVConnectionProxy* handle);

/* Reading. Outputs are written only on success. Each getter reads a node of its own kind: a double
   is not read as an integer nor an integer as a double, a vector is not read as bytes (0x800F,
   naming the node). */
QV_API_EXPORT QVResult_enum qvAPIGetValueD(QVConnectionProxy* handle, const char* path, double* value);
QV_API_EXPORT QVResult_enum qvAPIGetValueI(QVConnectionProxy* handle, const char* path, int64_t* value);
QV_API_EXPORT QVResult_enum qvAPIGetComplexData(QVConnectionProxy* handle, const char* path, double* real,
                                                double* imag);
QV_API_EXPORT QVResult_enum qvAPIGetDemodSample(QVConnectionProxy* handle, const char* path, QVDemodSample* value);
QV_API_EXPORT QVResult_enum qvAPIGetDIOSample(QVConnectionProxy* handle, const char* path, QVDIOSample* value);
QV_API_EXPORT QVResult_enum qvAPIGetAuxInSample(QVConnectionProxy* handle, const char* path, QVAuxInSample* value);
QV_API_EXPORT QVResult_enum qvAPIGetValueB(QVConnectionProxy* handle, const char* path, uint8_t* buffer,
                                           uint32_t* length, uint32_t bufferSize);
QV_API_EXPORT QVResult_enum qvAPIGetValueString(QVConnectionProxy* handle, const char* path, char* buffer,
                                                uint32_t* length, uint32_t bufferSize);
QV_API_EXPORT QVResult_enum qvAPIGetValueStringUnicode(QVConnectionProxy* handle, const char* path,
                                                       wchar_t* buffer, uint32_t* length, uint32_t bufferSize);

/* Writing: plain, synchronous (acknowledged value handed back) and asynchronous. A byte array or
   vector longer than one message carries (64 MiB) is refused with 0x8010 before any of it is read. */
QV_API_EXPORT QVResult_enum qvAPISetValueD(QVConnectionProxy* handle, const char* path, double value);
QV_API_EXPORT QVResult_enum qvAPISetComplexData(QVConnectionProxy* handle, const char* path, double real,
                                                double imag);
QV_API_EXPORT QVResult_enum qvAPISetValueI(QVConnectionProxy* handle, const char* path, int64_t value);
QV_API_EXPORT QVResult_enum qvAPISetValueB(QVConnectionProxy* handle, const char* path, const uint8_t* bytes,
                                           uint32_t length);
QV_API_EXPORT QVResult_enum qvAPISetValueString(QVConnectionProxy* handle, const char* path, const char* value);
QV_API_EXPORT QVResult_enum qvAPISetValueStringUnicode(QVConnectionProxy* handle, const char* path,
                                                       const wchar_t* value);
QV_API_EXPORT QVResult_enum qvAPISyncSetValueD(QVConnectionProxy* handle, const char* path, double* value);
QV_API_EXPORT QVResult_enum qvAPISyncSetValueI(QVConnectionProxy* handle, const char* path, int64_t* value);
QV_API_EXPORT QVResult_enum qvAPISyncSetValueB(QVConnectionProxy* handle, const char* path, uint8_t* bytes,
                                               uint32_t* length, uint32_t bufferSize);
QV_API_EXPORT QVResult_enum qvAPISyncSetValueString(QVConnectionProxy* handle, const char* path,
                                                    const char* value);
QV_API_EXPORT QVResult_enum qvAPISyncSetValueStringUnicode(QVConnectionProxy* handle, const char* path,
                                                           const wchar_t* value);
QV_API_EXPORT QVResult_enum qvAPIAsyncSetDoubleData(QVConnectionProxy* handle, const char* path, double value);
QV_API_EXPORT QVResult_enum qvAPIAsyncSetIntegerData(QVConnectionProxy* handle, const char* path, int64_t value);
QV_API_EXPORT QVResult_enum qvAPIAsyncSetByteArray(QVConnectionProxy* handle, const char* path,
                                                   const uint8_t* bytes, uint32_t length);
QV_API_EXPORT QVResult_enum qvAPIAsyncSetString(QVConnectionProxy* handle, const char* path, const char* value);
QV_API_EXPORT QVResult_enum qvAPIAsyncSetStringUnicode(QVConnectionProxy* handle, const char* path,
                                                       const wchar_t* value);

/* Subscription and polling. An event's path is the node's path in upper case, whatever case the
   subscription used (/DEV2345/DEMODS/0/SAMPLE for /dev2345/demods/0/sample): compare paths
   without regard to case.

   Ending a long poll: signals do not end a call in progress; qvAPIDisconnect from another thread
   does, and with it the connection. A program that must be able to stop polls at any moment and
   keep its connection polls with a short time-out in a loop and checks its own stop flag between
   the calls:

     while (!stopRequested) {
       QVResult_enum r = qvAPIPollDataEx(handle, event, 100);
       if (r == QV_ERROR_SAMPLE_LOSS) continue;  (values were lost; the next poll goes on)
       if (r != QV_SUCCESS) break;
       if (event->count > 0) handleEvent(event);
     }

   A poll that waits 100 ms and receives nothing returns with an empty event (count 0); nothing
   that arrives meanwhile is lost, it comes with the next call. A value that cannot be read is
   lost: the poll at it (over Cap'n Proto, the poll after the connection left it out) returns
   0x8021 with an empty event and the last error naming its node, and the connection goes on (the
   next poll returns what came after it).

   A lost connection: the polls hand out what arrived before the loss, then every poll fails with
   0x800C, as every call that needs the server does. Over either protocol, straight or through an
   orchestrator, a data server that sends nothing for 20 s while the connection holds
   subscriptions or a call waits for its answer counts as lost (a quiet one is asked for a small
   answer once a second); over Cap'n Proto so does the orchestrator at any time, and a data server
   that ends a stream still subscribed. Streamed data of a path that no subscription covers (its
   path damaged on the way) and samples whose timestamps do not go past the last ones handed out
   of their path (a batch sent twice) are lost as a value that cannot be read is. */
QV_API_EXPORT QVEvent* qvAPIAllocateEventEx(void);
QV_API_EXPORT void qvAPIDeallocateEventEx(QVEvent* event);
QV_API_EXPORT QVResult_enum qvAPISubscribe(QVConnectionProxy* handle, const char* path);
QV_API_EXPORT QVResult_enum qvAPIUnSubscribe(QVConnectionProxy* handle, const char* path);
QV_API_EXPORT QVResult_enum qvAPIPollDataEx(QVConnectionProxy* handle, QVEvent* event, uint32_t timeOutMilliseconds);
QV_API_EXPORT QVResult_enum qvAPIGetValueAsPollData(QVConnectionProxy* handle, const char* path);
QV_API_EXPORT QVResult_enum qvAPIAsyncSubscribe(QVConnectionProxy* handle, const char* path, int32_t tag);
QV_API_EXPORT QVResult_enum qvAPIAsyncUnSubscribe(QVConnectionProxy* handle, const char* path, int32_t tag);
QV_API_EXPORT QVResult_enum qvAPIAsyncGetValueAsPollData(QVConnectionProxy* handle, const char* path, int32_t tag);

/* Vectors and transactions. `elementType` is a QVVectorElementType_enum code. */
QV_API_EXPORT QVResult_enum qvAPISetVector(QVConnectionProxy* handle, const char* path, const void* data,
                                           uint8_t elementType, uint64_t count);
QV_API_EXPORT QVResult_enum qvAPIBeginTransaction(QVConnectionProxy* handle);
QV_API_EXPORT QVResult_enum qvAPIEndTransaction(QVConnectionProxy* handle);
QV_API_EXPORT QVResult_enum qvAPITransactionalSetInt(QVConnectionProxy* handle, const char* path, int64_t value);
QV_API_EXPORT QVResult_enum qvAPITransactionalSetDouble(QVConnectionProxy* handle, const char* path, double value);
QV_API_EXPORT QVResult_enum qvAPITransactionalSetComplex(QVConnectionProxy* handle, const char* path, double real,
                                                         double imag);
QV_API_EXPORT QVResult_enum qvAPITransactionalSetBytes(QVConnectionProxy* handle, const char* path,
                                                       const uint8_t* bytes, uint32_t length);
QV_API_EXPORT QVResult_enum qvAPITransactionalSetVector(QVConnectionProxy* handle, const char* path,
                                                        const void* data, uint8_t elementType, uint64_t count);

/* Discovery. Texts handed out by address stay valid until the next qvAPIDiscoveryFind on the
   handle or its qvAPIDestroy; each answer belongs to the device it was asked for. */
QV_API_EXPORT QVResult_enum qvAPIDiscoveryFindAll(QVConnectionProxy* handle, char* buffer, uint32_t bufferSize);
QV_API_EXPORT QVResult_enum qvAPIDiscoveryFind(QVConnectionProxy* handle, const char* deviceAddress,
                                               const char** deviceId);
QV_API_EXPORT QVResult_enum qvAPIDiscoveryGet(QVConnectionProxy* handle, const char* deviceId, const char** json);
QV_API_EXPORT QVResult_enum qvAPIDiscoveryGetValueI(QVConnectionProxy* handle, const char* deviceId,
                                                    const char* propertyName, int64_t* value);
QV_API_EXPORT QVResult_enum qvAPIDiscoveryGetValueS(QVConnectionProxy* handle, const char* deviceId,
                                                    const char* propertyName, const char** value);

#ifdef __cplusplus
}
#endif

#include "quvane/capi/quvane_modules.h"
#include "quvane/capi/quvane_compile.h"

#endif
