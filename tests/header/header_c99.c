/* The public header from C99: it must compile alone, warning-free, and give
 * a C player everything by its prefixed name. Each function below is the
 * shape of a real use; none is called. */
#include <winfmp/winfmp.h>

/* A player's session through the C tables, with the C types of each call. */
int32_t winfmp_c_use_driver(WinfmpHostDriver* driver, WinfmpStereoFrame16* frames) {
    WinfmpExtensionInfo* info = 0;
    void* tarq = 0;
    void* lines = 0;
    int32_t kind;
    if (driver->lpVtbl->QueryInterface(driver, &WinfmpIidExtensionInfo, (void**)&info) != WINFMP_RESULT_OK) {
        return -1;
    }
    info->lpVtbl->setdrivermask(info, WINFMP_DRIVER_MASK_ALL & ~(uint32_t)WINFMP_KIND_TARQ);
    if (!driver->lpVtbl->init(driver, 0)) return -2;
    driver->lpVtbl->setpcmrate(driver, 44100);
    if (driver->lpVtbl->load(driver, "song.fmp") == WINFMP_LOAD_BANK_NOT_FOUND) return -3;
    driver->lpVtbl->start(driver);
    driver->lpVtbl->getpcmdata(driver, frames, 16);
    kind = info->lpVtbl->getdetectedkind(info);
    info->lpVtbl->gettarqwork(info, &tarq);
    info->lpVtbl->getlinemarkerwork(info, &lines);
    if (kind == WINFMP_KIND_TARQ) {
        const WinfmpTarqWork* work = (const WinfmpTarqWork*)tarq;
        if (work->channels[0].flags & WINFMP_TARQ_SOUNDING) return work->channels[0].lfo1.current;
        return work->shared.activeMask;
    }
    if (kind == WINFMP_KIND_LINE_MARKER) {
        const WinfmpLineMarkerWork* work = (const WinfmpLineMarkerWork*)lines;
        return (work->channels[2].flags & WINFMP_LINE_ENVELOPE) ? work->channels[2].envOffset : 0;
    }
    info->lpVtbl->Release(info);
    return driver->lpVtbl->Release(driver) == 0 ? WINFMP_KIND_NONE : 1;
}

/* A solo from C: every PCM channel masked but one, the host muted; the
 * previous settings given back. */
int32_t winfmp_c_solo(WinfmpHostDriver* driver, int32_t channel, uint32_t* previousMask) {
    WinfmpMixingControl* mixing = 0;
    int32_t wasMuted;
    if (driver->lpVtbl->QueryInterface(driver, &WinfmpIidMixingControl, (void**)&mixing) != WINFMP_RESULT_OK) {
        return -1;
    }
    *previousMask = mixing->lpVtbl->getpcmmask(mixing);
    wasMuted = mixing->lpVtbl->gethostmute(mixing);
    mixing->lpVtbl->setpcmmask(mixing, WINFMP_PCM_MASK_ALL & ~WINFMP_PCM_CHANNEL_BIT(channel));
    mixing->lpVtbl->sethostmute(mixing, 1);
    mixing->lpVtbl->Release(mixing);
    return wasMuted;
}

/* A listener written in C: the table pointer first, the player's state
 * after it. */
typedef struct CountingListener {
    WinfmpTickListener base;
    int32_t references;
    int32_t ticks;
} CountingListener;

static int32_t WINFMP_STDCALL CountingQueryInterface(WinfmpTickListener* self, const WinfmpGuid* iid,
                                                     void** out) {
    (void)self;
    (void)iid;
    *out = 0;
    return WINFMP_RESULT_NO_INTERFACE;
}
static uint32_t WINFMP_STDCALL CountingAddRef(WinfmpTickListener* self) {
    return (uint32_t)++((CountingListener*)self)->references;
}
static uint32_t WINFMP_STDCALL CountingRelease(WinfmpTickListener* self) {
    return (uint32_t)--((CountingListener*)self)->references;
}
static int32_t WINFMP_STDCALL CountingOnRendered(WinfmpTickListener* self, int32_t flag,
                                                 WinfmpStereoFrame16* frames, int32_t count) {
    (void)frames;
    (void)count;
    if (flag == WINFMP_CHUNK_TICK) ((CountingListener*)self)->ticks++;
    return 0;
}
static const WinfmpTickListenerVtbl kCountingTable = {
    CountingQueryInterface, CountingAddRef, CountingRelease, CountingOnRendered,
};

int32_t winfmp_c_register(WinfmpExtensionInfo* info, CountingListener* listener) {
    WinfmpTickListener* previous = 0;
    listener->base.lpVtbl = &kCountingTable;
    if (info->lpVtbl->setticklistener(info, &listener->base, &previous) != WINFMP_RESULT_NOT_IMPLEMENTED) {
        return -1;
    }
    if (previous != 0) previous->lpVtbl->Release(previous);
    return 0;
}

/* The exports by name and as GetProcAddress pointer types. */
int32_t winfmp_c_exports(void) {
    WinfmpProc_fmp_load2 load2 = fmp_load2;
    WinfmpProc_fmp_getpcmdata render = fmp_getpcmdata;
    WinfmpProc_fmp_CoCreateInstance create = fmp_CoCreateInstance;
    /* The host's own entry points are only addresses here: no call. */
    WinfmpProc_fmp_getlength2 length2 = &fmp_getlength2;
    static const uint8_t song[4] = {0};
    WinfmpStereoFrame16 frames[4];
    void* object = 0;
    if (create(&WinfmpClsidHostDriver, 0, 7, &WinfmpIidHostDriver, &object) < 0) return -1;
    if (!fmp_init(0)) return -2;
    if (load2(song, 4) != WINFMP_RESULT_OK) return -3;
    render(frames, 4);
    return (length2 != 0) + fmp_getinterfaceversion();
}

/* What a trace reads from the host's work area, and the pitch it shows for a
 * line-marker channel. */
int32_t winfmp_c_host_work(const uint8_t* works, uint8_t noteCode, int32_t channel) {
    const WinfmpHostWorkArea* area = (const WinfmpHostWorkArea*)works;
    const WinfmpHostPartRecord* part = &area->parts[3 + channel];
    int32_t sampleB = (area->rhythmLevel[channel] & 0x10u) != 0;
    if (area->pcmDirectories[0][0] == '\0') return area->tickCounter;
    return WinfmpLineNotePitch(noteCode, part->detune) + (int32_t)(part->voice & 0x7Fu) + sampleB +
           WinfmpTarqNotePitch(noteCode);
}

/* An installer's check for the host's boundary: the 57 export names as a C
 * table, from the header's one list. */
#define WINFMP_C_HOST_NAME(name) #name,
static const char* const kHostLibraryNames[] = {WINFMP_HOST_LIBRARY_NAMES(WINFMP_C_HOST_NAME)};
#undef WINFMP_C_HOST_NAME
WINFMP_STATIC_ASSERT(sizeof kHostLibraryNames / sizeof kHostLibraryNames[0] == 57, host_library_names);

const char* winfmp_c_host_library_name(int32_t entry) {
    return entry >= 0 && entry < 57 ? kHostLibraryNames[entry] : 0;
}
