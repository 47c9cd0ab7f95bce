/* Built as C99 against the installed header (pkg-config), with every warning an error: the record
   sizes and field offsets that C programs and other languages rely on. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <quvane/capi/quvane.h>

static int failures = 0;

static void expect(const char* what, size_t actual, size_t expected) {
  if (actual != expected) {
    printf("%s is %lu, not %lu\n", what, (unsigned long)actual, (unsigned long)expected);
    ++failures;
  }
}

#define SIZE(type, expected) expect("sizeof(" #type ")", sizeof(type), expected)
#define OFFSET(type, field, expected) expect("offsetof(" #type ", " #field ")", offsetof(type, field), expected)

int main(void) {
  const char* version = NULL;
  QVConnectionProxy* handle = NULL;

  SIZE(QVEvent, 4194576);
  OFFSET(QVEvent, valueType, 0);
  OFFSET(QVEvent, count, 4);
  OFFSET(QVEvent, path, 8);
  OFFSET(QVEvent, value, 264);
  OFFSET(QVEvent, data, 272);

  SIZE(QVDemodSample, 64);
  OFFSET(QVDemodSample, timestamp, 0);
  OFFSET(QVDemodSample, x, 8);
  OFFSET(QVDemodSample, y, 16);
  OFFSET(QVDemodSample, frequency, 24);
  OFFSET(QVDemodSample, phase, 32);
  OFFSET(QVDemodSample, dioBits, 40);
  OFFSET(QVDemodSample, trigger, 44);
  OFFSET(QVDemodSample, auxIn0, 48);
  OFFSET(QVDemodSample, auxIn1, 56);

  SIZE(QVDIOSample, 16);
  OFFSET(QVDIOSample, timestamp, 0);
  OFFSET(QVDIOSample, bits, 8);
  OFFSET(QVDIOSample, reserved, 12);

  SIZE(QVAuxInSample, 24);
  OFFSET(QVAuxInSample, timestamp, 0);
  OFFSET(QVAuxInSample, ch0, 8);
  OFFSET(QVAuxInSample, ch1, 16);

  SIZE(QVDoubleData, 16);
  SIZE(QVIntegerData, 16);
  SIZE(QVComplexData, 24);
  SIZE(QVImpedanceSample, 80);
  SIZE(QVPwaWaveHeader, 48);
  SIZE(QVAsyncReply, 24);
  SIZE(QVChunkHeader, 184);
  OFFSET(QVChunkHeader, systemtime, 0);
  OFFSET(QVChunkHeader, flags, 24);
  OFFSET(QVChunkHeader, status, 32);
  OFFSET(QVChunkHeader, chunksizebytes, 40);
  OFFSET(QVChunkHeader, triggernumber, 48);
  OFFSET(QVChunkHeader, name, 56);
  OFFSET(QVChunkHeader, groupindex, 88);
  OFFSET(QVChunkHeader, gridrepetitions, 120);
  OFFSET(QVChunkHeader, gridcoldelta, 128);
  OFFSET(QVChunkHeader, nenbw, 176);

  SIZE(QVModuleEvent, 288);
  OFFSET(QVModuleEvent, allocatedSize, 0);
  OFFSET(QVModuleEvent, header, 8);
  OFFSET(QVModuleEvent, value, 16);
  OFFSET(QVModuleEvent, value.valueType, 16);
  OFFSET(QVModuleEvent, value.count, 20);
  OFFSET(QVModuleEvent, value.path, 24);
  OFFSET(QVModuleEvent, value.value, 280);
  expect("QV_MODULE_EVENT_HEADER_OFFSET", QV_MODULE_EVENT_HEADER_OFFSET, 288);
  expect("QV_MODULE_EVENT_VALUE_OFFSET", QV_MODULE_EVENT_VALUE_OFFSET, 472);

  SIZE(QVCompileResult, 24);
  OFFSET(QVCompileResult, elfData, 0);
  OFFSET(QVCompileResult, elfSize, 8);
  OFFSET(QVCompileResult, extraInfo, 16);

  SIZE(QVResult_enum, 4);
  SIZE(QVAPIVersion_enum, 4);
  SIZE(wchar_t, 4);

  /* Linked against the installed library: the first calls a program makes. */
  if (qvAPIGetVersion(&version) != QV_SUCCESS || strcmp(version, "23.02") != 0) {
    printf("qvAPIGetVersion failed\n");
    ++failures;
  }
  if (qvAPIInit(&handle) != QV_SUCCESS || qvAPIDestroy(handle) != QV_SUCCESS) {
    printf("qvAPIInit or qvAPIDestroy failed\n");
    ++failures;
  }
  if (failures == 0) printf("layouts as documented\n");
  return failures == 0 ? 0 : 1;
}
