// Message output. Every runtime message goes through these two so that each
// line is flushed at once: several threads print, and a crash must not eat the
// last lines.
#include "core/runtime.h"

#include <cstdarg>
#include <unistd.h>

extern "C" {

int ZOZOPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
    return n;
}

int ZOZOFPrintf(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vfprintf(stream, format, args);
    va_end(args);
    fflush(stream);
    return n;
}

void ZOZOUSleep(unsigned microseconds) { usleep(microseconds); }

void ZOZOSleep(float seconds) { sleep(static_cast<unsigned>(seconds)); }

void ZOZOIsolateProcessor(int cpu)
{
    ZOZOPrintf("VURE WARNING: processor isolation is not supported in this library version "
               "(processor %d)\n",
               cpu);
}

} // extern "C"
