/*
 * Collects the variable arguments and passes them to VPrint as one list.
 */
#include "core/LogSink.h"

void LogSink::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VPrint(format, arguments);
    va_end(arguments);
}
