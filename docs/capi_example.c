/* A first C program against libquvane: connect to a data server, read and set a node, stream
   demodulator samples and print a few of them.

   Build (README.md, "The C API", gives the lines that install the library first):
           cc -std=c99 capi_example.c $(pkg-config --cflags --libs quvane) -o capi_example
   Run:    ./capi_example [host] [port] [device]        (defaults: 127.0.0.1 8005 dev2345) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quvane/capi/quvane.h>

/* Prints what failed, with the handle's text for the last call when there is one. */
static int check(QVConnectionProxy* handle, QVResult_enum result, const char* what) {
  char text[1024] = "";
  const char* codeText = "";
  if (result == QV_SUCCESS) return 1;
  qvAPIGetError(result, &codeText, NULL);
  if (handle != NULL) qvAPIGetLastError(handle, text, sizeof text);
  fprintf(stderr, "%s failed: 0x%X %s. %s\n", what, (unsigned)result, codeText, text);
  return 0;
}

int main(int argc, char** argv) {
  const char* host = argc > 1 ? argv[1] : "127.0.0.1";
  const unsigned short port = (unsigned short)(argc > 2 ? atoi(argv[2]) : 8005);
  const char* device = argc > 3 ? argv[3] : "dev2345";
  QVConnectionProxy* handle = NULL;
  QVEvent* event = NULL;
  char path[256];
  double frequency = 0;
  double timebase = 0;
  double rate = 0;
  int printed = 0;
  int polls;
  int ok = 0;

  if (!check(NULL, qvAPIInit(&handle), "qvAPIInit")) return 1;
  if (!check(handle, qvAPIConnectEx(handle, host, port, QV_API_LEVEL6, NULL), "qvAPIConnectEx")) goto done;

  /* Read one value, set another. */
  snprintf(path, sizeof path, "/%s/oscs/0/freq", device);
  if (!check(handle, qvAPIGetValueD(handle, path, &frequency), "qvAPIGetValueD")) goto done;
  printf("%s = %g Hz\n", path, frequency);
  /* Timestamps count ticks of the device's own clock: its timebase is the seconds per tick.
     (qvAPISecondsTimeStamp assumes a 210 MHz clock, which not every device has.) */
  snprintf(path, sizeof path, "/%s/system/properties/timebase", device);
  if (!check(handle, qvAPIGetValueD(handle, path, &timebase), "qvAPIGetValueD")) goto done;
  snprintf(path, sizeof path, "/%s/demods/0/rate", device);
  if (!check(handle, qvAPIGetValueD(handle, path, &rate), "qvAPIGetValueD")) goto done;
  printf("%s = %g Sa/s: samples %g s apart\n", path, rate, 1.0 / rate);
  snprintf(path, sizeof path, "/%s/demods/0/enable", device);
  if (!check(handle, qvAPISetValueI(handle, path, 1), "qvAPISetValueI")) goto done;

  /* Subscribe and poll: each event holds a batch of values of one node. */
  event = qvAPIAllocateEventEx();
  if (event == NULL) goto done;
  snprintf(path, sizeof path, "/%s/demods/0/sample", device);
  if (!check(handle, qvAPISubscribe(handle, path), "qvAPISubscribe")) goto done;
  for (polls = 0; polls < 100 && printed < 5; ++polls) {
    uint32_t i;
    QVResult_enum polled = qvAPIPollDataEx(handle, event, 100);
    /* Values the connection lost are told once; the next poll goes on with what came after. */
    if (polled == QV_ERROR_SAMPLE_LOSS) {
      char text[1024] = "";
      qvAPIGetLastError(handle, text, sizeof text);
      fprintf(stderr, "%s\n", text);
      continue;
    }
    if (!check(handle, polled, "qvAPIPollDataEx")) goto done;
    if (event->count == 0 || event->valueType != QV_VALUE_TYPE_DEMOD_SAMPLE) continue;
    for (i = 0; i < event->count && printed < 5; ++i, ++printed) {
      QVDemodSample sample;
      /* Records may be unaligned inside the data area: copy them out. */
      memcpy(&sample, event->data + i * sizeof sample, sizeof sample);
      printf("%s t=%.6f s x=%g y=%g\n", event->path, (double)sample.timestamp * timebase, sample.x, sample.y);
    }
  }
  if (!check(handle, qvAPIUnSubscribe(handle, path), "qvAPIUnSubscribe")) goto done;
  ok = printed > 0;
  if (!ok) fprintf(stderr, "no samples arrived\n");

done:
  qvAPIDeallocateEventEx(event);
  qvAPIDestroy(handle);
  return ok ? 0 : 1;
}
