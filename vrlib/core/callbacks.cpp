// Registration of the application's callbacks and their hand-over to the
// running display.
//
// Before ZOZOInit the request semaphore is a plain mutex (value 1) and a
// registration writes its record directly. After ZOZOInit its value stays 0:
// a registering thread blocks on it until the master display thread, at a
// frame end, sees the waiter (the value reads below zero), lets it in and
// waits on the done semaphore while the record is written. So a callback
// never changes in the middle of a frame.
#include "core/runtime.h"

#include <cstdarg>

namespace {

struct CallbackWords {
    ZOZOCALLBACK func = nullptr;
    void *args[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

CallbackWords collect(ZOZOCALLBACK fn, int nargs, va_list ap)
{
    CallbackWords words;
    words.func = fn;
    for (int i = 0; i < nargs && i < 5; i++)
        words.args[i] = va_arg(ap, void *);
    return words;
}

void store(ZOZO_CALLBACK_ST *record, const CallbackWords &words)
{
    record->func = words.func;
    for (int i = 0; i < 5; i++)
        record->args[i] = words.args[i];
}

void clear(ZOZO_CALLBACK_ST *record) { store(record, CallbackWords{}); }

// The checks every registration makes first; false means "refuse".
bool may_register(const char *name)
{
    if (!ZOZOSync) {
        ZOZOFPrintf(stderr, "VURE WARNING: %s called before ZOZOConfigure\n", name);
        return false;
    }
    if (ZOZOProcessType() == ZOZO_DISPLAY_PROCESS) {
        ZOZOFPrintf(stderr, "VURE WARNING: %s called from display process\n", name);
        return false;
    }
    return true;
}

template <typename WriteRecords> void hand_over(WriteRecords write_records)
{
    _ZOZOdispdata *disp = ZOZOptr->disp;
    const bool running = ZOZORunning();
    if (running)
        ZOZODistribBarrier(-2);
    ZOZOipcPSema(ZOZOptr, disp->callbackRequestSema);
    write_records();
    if (running)
        ZOZOipcVSema(ZOZOptr, disp->callbackDoneSema);
    else
        ZOZOipcVSema(ZOZOptr, disp->callbackRequestSema);
}

void register_callback(const char *name, ZOZO_CALLBACK_ST **record, ZOZOCALLBACK fn, int nargs,
                       va_list ap)
{
    if (!may_register(name))
        return;
    CallbackWords words = collect(fn, nargs, ap);
    hand_over([&] { store(*record, words); });
}

} // namespace

extern "C" {

void ZOZOInitApplication(ZOZOCALLBACK fn, int nargs, ...)
{
    va_list ap;
    va_start(ap, nargs);
    register_callback("ZOZOInitApplication", &ZOZODisplayInit_fn, fn, nargs, ap);
    va_end(ap);
}

void ZOZOFrameFunction(ZOZOCALLBACK fn, int nargs, ...)
{
    va_list ap;
    va_start(ap, nargs);
    register_callback("ZOZOFrameFunction", &ZOZOFrame_fn, fn, nargs, ap);
    va_end(ap);
}

void ZOZODisplay(ZOZOCALLBACK fn, int nargs, ...)
{
    va_list ap;
    va_start(ap, nargs);
    register_callback("ZOZODisplay", &ZOZODisplay_fn, fn, nargs, ap);
    va_end(ap);
}

void ZOZOStopApplication(ZOZOCALLBACK fn, int nargs, ...)
{
    if (!may_register("ZOZOStopApplication"))
        return;
    CallbackWords words;
    if (fn) {
        va_list ap;
        va_start(ap, nargs);
        words = collect(fn, nargs, ap);
        va_end(ap);
    }
    hand_over([&] {
        clear(ZOZODisplay_fn);
        clear(ZOZOFrame_fn);
        store(ZOZODisplayInit_fn, words);
    });
    if (fn && ZOZORunning()) {
        // One more hand-over: it comes only after the frame that ran fn.
        ZOZOipcPSema(ZOZOptr, ZOZOptr->disp->callbackRequestSema);
        ZOZOipcVSema(ZOZOptr, ZOZOptr->disp->callbackDoneSema);
    }
}

void ZOZOAddCallback(ZOZOID type, ZOZOCALLBACK fn, void *data)
{
    switch (type) {
    case ZOZO_DISPLAY_CALLBACK: ZOZODisplay(fn, 1, data); break;
    case ZOZO_INITGRAPHICS_CALLBACK: ZOZOInitApplication(fn, 1, data); break;
    case ZOZO_PERFRAME_CALLBACK: ZOZOFrameFunction(fn, 1, data); break;
    case ZOZO_NETADDUSER_CALLBACK:
    case ZOZO_NETDELETEUSER_CALLBACK:
    case ZOZO_NETAPPDATA_CALLBACK: ZOZONetAddCallback(type, fn, data); break;
    default:
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOAddCallback): Invalid callback type: %d\n", type);
        break;
    }
}

} // extern "C"
