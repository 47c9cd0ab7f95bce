/* Built as C99 against the installed header and run against the installed library: what a C
   program gets when it hands in values the library must refuse. Codes here come from C, where the
   result type is a plain unsigned enumeration: any 32-bit value can arrive. Needs no server. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <quvane/capi/quvane.h>

static int failures = 0;

static void expectCode(const char* what, QVResult_enum actual, QVResult_enum expected) {
  if (actual != expected) {
    printf("%s gave 0x%X, not 0x%X\n", what, (unsigned)actual, (unsigned)expected);
    ++failures;
  }
}

static void expectText(const char* what, const char* actual, const char* expected) {
  if (actual == NULL || strstr(actual, expected) == NULL) {
    printf("%s gave \"%s\", without \"%s\"\n", what, actual != NULL ? actual : "(null)", expected);
    ++failures;
  }
}

static const char* lastError(QVConnectionProxy* handle) {
  static char buffer[1024];
  buffer[0] = '\0';
  expectCode("qvAPIGetLastError", qvAPIGetLastError(handle, buffer, sizeof buffer), QV_SUCCESS);
  return buffer;
}

int main(void) {
  static const uint32_t codes[] = {0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  static const uint8_t four[4] = {1, 2, 3, 4};
  QVConnectionProxy* handle = NULL;
  QVCompileResult* record = NULL;
  size_t i;

  for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    const char* text = NULL;
    int32_t resultClass = -1;
    expectCode("qvAPIGetError", qvAPIGetError((QVResult_enum)codes[i], &text, &resultClass), QV_SUCCESS);
    expectText("qvAPIGetError", text, "Unknown error code");
    if (resultClass != 0x8000) {
      printf("qvAPIGetError of 0x%X gave class 0x%X\n", (unsigned)codes[i], (unsigned)resultClass);
      ++failures;
    }
  }

  expectCode("qvAPIInit", qvAPIInit(&handle), QV_SUCCESS);
  /* Four real bytes behind a length that claims four gigabytes: refused before they are read. */
  expectCode("qvAPISetValueB", qvAPISetValueB(handle, "/dev2345/x", four, 0xFFFFFFFFu), QV_ERROR_LENGTH);
  expectText("the length refusal", lastError(handle), "does not fit into one message (at most 67108864 bytes).");
  /* A refusal of a null argument is this call's failure and says so. */
  expectCode("qvAPISetValueD", qvAPISetValueD(handle, NULL, 1.0), QV_ERROR_INVALID_ARGUMENT);
  expectText("the null refusal", lastError(handle), "Invalid argument received: 'path' is a null pointer.");
  expectCode("qvAPIDestroy", qvAPIDestroy(handle), QV_SUCCESS);

  record = qvAPIAllocateCompileResult();
  if (record == NULL) {
    printf("qvAPIAllocateCompileResult failed\n");
    return 1;
  }
  expectCode("qvAPICompileKadrel", qvAPICompileKadrel("playZero(32);", "FENVIKSG8", NULL, 4000000000u, NULL, record),
             QV_ERROR_INVALID_ARGUMENT);
  expectText("the index refusal", record->extraInfo,
             "The AWG core index 4000000000 is out of range: FENVIKSG8 has the cores 0 to 7.");
  if (record->elfData != NULL || record->elfSize != 0) {
    printf("a refused compilation left an image\n");
    ++failures;
  }
  qvAPIDeallocateCompileResult(record);

  if (failures == 0) printf("refusals as documented\n");
  return failures == 0 ? 0 : 1;
}
