/* The record into which a poll or a read delivers one node value or a batch of values.
   Shared unchanged with C programs; all multi-byte fields of the data area are little-endian. */
#ifndef QUVANE_NODES_QV_EVENT_H
#define QUVANE_NODES_QV_EVENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_EVENT_PATH_SIZE 256
#define QV_EVENT_DATA_SIZE 0x400000

typedef struct QVEvent {
  /* Node value type code; 0 when the record holds nothing. */
  uint32_t valueType;
  /* Number of values or records in `data`. */
  uint32_t count;
  /* NUL-terminated path of at most 255 characters. */
  char path[QV_EVENT_PATH_SIZE];
  /* Points into this record's own `data`. */
  void* value;
  uint8_t data[QV_EVENT_DATA_SIZE];
} QVEvent;

/* Node value type codes: the first word of a QVEvent. */
typedef enum QVValueType_enum {
  QV_VALUE_TYPE_NONE = 0,
  QV_VALUE_TYPE_DOUBLE = 1,
  QV_VALUE_TYPE_INTEGER = 2,
  QV_VALUE_TYPE_DEMOD_SAMPLE = 3,
  QV_VALUE_TYPE_SCOPE_WAVE_OLD = 4,
  QV_VALUE_TYPE_AUXIN_SAMPLE = 5,
  QV_VALUE_TYPE_DIO_SAMPLE = 6,
  QV_VALUE_TYPE_BYTE_ARRAY = 7,
  QV_VALUE_TYPE_PWA_WAVE = 8,
  QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD = 16,
  QV_VALUE_TYPE_DOUBLE_DATA_TS = 32,
  QV_VALUE_TYPE_INTEGER_DATA_TS = 33,
  QV_VALUE_TYPE_COMPLEX_DATA = 34,
  QV_VALUE_TYPE_SCOPE_WAVE = 35,
  QV_VALUE_TYPE_SCOPE_WAVE_EX = 36,
  QV_VALUE_TYPE_BYTE_ARRAY_TS = 38,
  QV_VALUE_TYPE_CNT_SAMPLE = 46,
  QV_VALUE_TYPE_TRIG_SAMPLE = 47,
  QV_VALUE_TYPE_TREE_CHANGE_DATA = 48,
  QV_VALUE_TYPE_ASYNC_REPLY = 50,
  QV_VALUE_TYPE_VECTOR_DATA = 67,
  QV_VALUE_TYPE_IMPEDANCE_SAMPLE = 68,
  QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR = 69,
  QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR = 70,
  QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR = 71,
  QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR = 72
} QVValueType_enum;

/* Element records of the data area, by value type. Records of one event lie back to back, record i
   at i times the record size, unless noted. They need not be aligned in the data area: copy them out
   before use. */

/* Type 32: timestamped double. Type 1 holds plain doubles, type 2 plain signed 64-bit integers. */
typedef struct QVDoubleData {
  uint64_t timestamp;
  double value;
} QVDoubleData;

/* Type 33: timestamped integer. */
typedef struct QVIntegerData {
  uint64_t timestamp;
  int64_t value;
} QVIntegerData;

/* Type 34: timestamped complex value. */
typedef struct QVComplexData {
  uint64_t timestamp;
  double real;
  double imag;
} QVComplexData;

/* Type 3: demodulator sample. */
typedef struct QVDemodSample {
  uint64_t timestamp;
  double x;
  double y;
  double frequency;
  double phase;
  uint32_t dioBits;
  uint32_t trigger;
  double auxIn0;
  double auxIn1;
} QVDemodSample;

/* Type 5: auxiliary-input sample. */
typedef struct QVAuxInSample {
  uint64_t timestamp;
  double ch0;
  double ch1;
} QVAuxInSample;

/* Type 6: DIO sample. */
typedef struct QVDioSample {
  uint64_t timestamp;
  uint32_t bits;
  uint32_t reserved;
} QVDioSample;

/* Type 68: impedance sample. */
typedef struct QVImpedanceSample {
  uint64_t timestamp;
  double realZ;
  double imagZ;
  double frequency;
  double phase;
  uint32_t flags;
  uint32_t trigger;
  double param0;
  double param1;
  double drive;
  double bias;
} QVImpedanceSample;

/* Type 46: counter sample. */
typedef struct QVCounterSample {
  uint64_t timestamp;
  int32_t counter;
  uint32_t trigger;
} QVCounterSample;

/* Type 47: trigger sample; 4 bytes of padding end the record. */
typedef struct QVTriggerSample {
  uint64_t timestamp;
  uint64_t sampleTick;
  uint32_t trigger;
  uint32_t missedTrigger;
  uint32_t awgTrigger;
  uint32_t dio;
  uint32_t sequenceIndex;
} QVTriggerSample;

#define QV_TREE_CHANGE_NAME_SIZE 32

/* Type 16: tree change without timestamp; the name ends with a NUL inside its field. */
typedef struct QVTreeChangeDataOld {
  uint32_t action;
  char name[QV_TREE_CHANGE_NAME_SIZE];
} QVTreeChangeDataOld;

/* Type 48: tree change; 4 bytes of padding end the record. */
typedef struct QVTreeChangeData {
  uint64_t timestamp;
  uint32_t action;
  char name[QV_TREE_CHANGE_NAME_SIZE];
} QVTreeChangeData;

/* Type 50: reply to an asynchronous set or get. */
typedef struct QVAsyncReply {
  uint64_t timestamp;
  uint64_t sampleTimestamp;
  uint16_t command;
  uint16_t resultCode;
  uint32_t tag;
} QVAsyncReply;

/* Types 7 and 38 carry one byte array record, always the first of the data area: type 7 an unsigned
   32-bit length followed by that many bytes; type 38 an unsigned 64-bit timestamp, the unsigned 32-bit
   length and the bytes, which start directly after the length. */
#define QV_BYTE_ARRAY_LENGTH_OFFSET 0
#define QV_BYTE_ARRAY_BYTES_OFFSET 4
#define QV_BYTE_ARRAY_TS_TIMESTAMP_OFFSET 0
#define QV_BYTE_ARRAY_TS_LENGTH_OFFSET 8
#define QV_BYTE_ARRAY_TS_BYTES_OFFSET 12

/* Type 8: one PWA wave, the header followed by `binCount` bins. */
typedef struct QVPwaWaveHeader {
  uint64_t timestamp;
  uint64_t sampleCount;
  uint32_t inputSelect;
  uint32_t oscSelect;
  uint32_t harmonic;
  uint32_t binCount;
  double frequency;
  uint8_t type;
  uint8_t mode;
  uint8_t overflow;
  uint8_t commensurable;
  uint8_t reserved[4];
} QVPwaWaveHeader;

typedef struct QVPwaBin {
  double binPhase;
  double x;
  double y;
  uint32_t countBin;
  uint32_t reserved;
} QVPwaBin;

/* Type 4: one scope wave of the older layout, the header followed by signed 16-bit samples. */
typedef struct QVScopeWaveOldHeader {
  double dt;
  uint32_t channelInput;
  uint32_t triggerInput;
  uint32_t bandwidthLimit;
  uint32_t sampleCount;
} QVScopeWaveOldHeader;

/* Type 35: one scope wave, the header followed by the samples. */
typedef struct QVScopeWaveHeader {
  uint64_t timestamp;
  uint64_t triggerTimestamp;
  double dt;
  uint8_t channelEnable[4];
  uint8_t channelInput[4];
  uint8_t triggerEnable;
  uint8_t triggerInput;
  uint8_t reserved0[2];
  uint8_t channelBWLimit[4];
  uint8_t channelMath[4];
  float channelScaling[4];
  uint32_t sequenceNumber;
  uint32_t segmentNumber;
  uint32_t blockNumber;
  uint64_t totalSamples;
  uint8_t dataTransferMode;
  uint8_t blockMarker;
  uint8_t flags;
  uint8_t sampleFormat;
  uint32_t sampleCount;
} QVScopeWaveHeader;

/* Type 36: one scope wave with segment information; the samples follow the reserved area. */
typedef struct QVScopeWaveExHeader {
  QVScopeWaveHeader base;
  double channelOffset[4];
  uint32_t totalSegments;
  uint8_t reserved1[252];
} QVScopeWaveExHeader;

/* Types 67 and 69 to 72: vector block i at 296 times i; its payload of blockElements elements
   follows the header directly, so only an event's last block can carry one. */
typedef struct QVVectorBlockHeader {
  uint64_t timestamp;
  uint32_t sequenceNumber;
  uint32_t blockNumber;
  uint64_t totalElements;
  uint64_t blockOffset;
  uint32_t blockElements;
  uint8_t flags;
  uint8_t elementType;
  uint8_t reserved0[2];
  uint32_t extraHeaderInfo;
  uint8_t reserved1[252];
} QVVectorBlockHeader;

#ifdef __cplusplus
}
static_assert(sizeof(QVEvent) == 4194576, "QVEvent layout is shared with C programs");
static_assert(sizeof(QVDoubleData) == 16 && sizeof(QVIntegerData) == 16 && sizeof(QVComplexData) == 24);
static_assert(sizeof(QVDemodSample) == 64 && sizeof(QVAuxInSample) == 24 && sizeof(QVDioSample) == 16);
static_assert(sizeof(QVImpedanceSample) == 80 && sizeof(QVCounterSample) == 16);
static_assert(sizeof(QVTriggerSample) == 40 && sizeof(QVAsyncReply) == 24);
static_assert(sizeof(QVTreeChangeDataOld) == 36 && sizeof(QVTreeChangeData) == 48);
static_assert(sizeof(QVPwaWaveHeader) == 48 && sizeof(QVPwaBin) == 32);
static_assert(sizeof(QVScopeWaveOldHeader) == 24 && sizeof(QVScopeWaveHeader) == 88);
static_assert(sizeof(QVScopeWaveExHeader) == 376 && sizeof(QVVectorBlockHeader) == 296);
#endif

#endif
