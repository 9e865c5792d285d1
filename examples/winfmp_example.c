/* A minimal player on WinFMP.dll: creates a driver object, allows every
 * extension driver, loads a song, renders a few seconds and prints the
 * selected driver and, at each host tick, the PCM channels that sound.
 *
 *   winfmp_example SONG [SECONDS]
 *
 * WinFMP.dll (and the host library WinFMP_Org.dll) lie beside the program. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <winfmp/winfmp.h>

enum { kRate = 44100, kBlock = 1024, kChannels = 6 };

/* The player's listener: the C object (its table pointer) comes first. */
typedef struct Listener {
    WinfmpTickListener object;
    LONG references;
    WinfmpExtensionInfo* info;
    int32_t kind;
    long long frames; /* frames told so far */
    int ticks;
    int keyOns;
    int lastNote[kChannels]; /* -1 while silent */
} Listener;

static int32_t WINFMP_STDCALL ListenerQueryInterface(WinfmpTickListener* self, const WinfmpGuid* iid,
                                                     void** out) {
    (void)self, (void)iid;
    *out = NULL;
    return WINFMP_RESULT_NO_INTERFACE;
}
/* The listener lives in main's frame: the count is kept, nothing is freed. */
static uint32_t WINFMP_STDCALL ListenerAddRef(WinfmpTickListener* self) {
    return (uint32_t)InterlockedIncrement(&((Listener*)self)->references);
}
static uint32_t WINFMP_STDCALL ListenerRelease(WinfmpTickListener* self) {
    return (uint32_t)InterlockedDecrement(&((Listener*)self)->references);
}

/* Called inside getpcmdata, on the thread that renders, after the driver
 * has reacted to the tick: the channel records hold the new tick's state. */
static int32_t WINFMP_STDCALL ListenerOnRendered(WinfmpTickListener* self, int32_t flag,
                                                 WinfmpStereoFrame16* frames, int32_t count) {
    Listener* l = (Listener*)self;
    void* work = NULL;
    int c, channels = 0, sounding = 0;
    (void)frames;
    l->frames += count;
    if (flag != WINFMP_CHUNK_TICK) return 0;
    ++l->ticks;
    if (l->kind == WINFMP_KIND_TARQ && l->info->lpVtbl->gettarqwork(l->info, &work) == WINFMP_RESULT_OK) {
        channels = 6;
    } else if (l->kind == WINFMP_KIND_LINE_MARKER &&
               l->info->lpVtbl->getlinemarkerwork(l->info, &work) == WINFMP_RESULT_OK) {
        channels = 3;
    }
    printf("tick %d at frame %lld:", l->ticks, l->frames);
    for (c = 0; c < channels; ++c) {
        int on, note, volume, pan;
        if (l->kind == WINFMP_KIND_TARQ) {
            const WinfmpChannelState* s = &((const WinfmpTarqWork*)work)->channels[c];
            on = (s->flags & WINFMP_TARQ_SOUNDING) != 0;
            note = s->note;
            volume = s->volumeSent;
            pan = s->panSent;
        } else {
            const WinfmpLineChannelState* s = &((const WinfmpLineMarkerWork*)work)->channels[c];
            on = (s->flags & WINFMP_LINE_SOUNDING) != 0;
            note = (s->noteCode >> 4) * 12 + (s->noteCode & 15); /* octave * 16 + semitone */
            volume = s->baseVolume - s->envOffset;
            pan = s->panSent;
        }
        if (!on) {
            l->lastNote[c] = -1;
            continue;
        }
        /* A channel that starts sounding, or sounds a new note, was keyed on. */
        if (l->lastNote[c] != note) ++l->keyOns;
        l->lastNote[c] = note;
        printf(" ch%d note %d vol %d pan %d;", c, note, volume, pan);
        ++sounding;
    }
    printf(sounding ? "\n" : " silent\n");
    return 0;
}

static const char* KindName(int32_t kind) {
    return kind == WINFMP_KIND_TARQ ? "TARQ" : kind == WINFMP_KIND_LINE_MARKER ? "line-marker" : "none";
}

int main(int argc, char** argv) {
    static const WinfmpTickListenerVtbl kListenerTable = {ListenerQueryInterface, ListenerAddRef,
                                                          ListenerRelease, ListenerOnRendered};
    Listener listener = {{&kListenerTable}, 1, NULL, 0, 0, 0, 0, {-1, -1, -1, -1, -1, -1}};
    WinfmpHostDriver* driver = NULL;
    WinfmpTickListener* previous = NULL;
    WinfmpProc_fmp_CoCreateInstance create;
    static WinfmpStereoFrame16 block[kBlock];
    long long total, done;
    int32_t result;
    HMODULE dll;

    if (argc < 2) {
        fprintf(stderr, "usage: winfmp_example SONG [SECONDS]\n");
        return 2;
    }
    total = (long long)((argc > 2 ? atof(argv[2]) : 2.0) * kRate);
    dll = LoadLibraryA("WinFMP.dll");
    create = dll ? (WinfmpProc_fmp_CoCreateInstance)GetProcAddress(dll, "fmp_CoCreateInstance") : NULL;
    if (create == NULL || create(&WinfmpClsidHostDriver, NULL, 7, &WinfmpIidHostDriver, (void**)&driver) < 0 ||
        driver->lpVtbl->QueryInterface(driver, &WinfmpIidExtensionInfo, (void**)&listener.info) !=
            WINFMP_RESULT_OK) {
        fprintf(stderr, "winfmp_example: no WinFMP.dll driver object\n");
        return 1;
    }
    /* The mask applies to the loads that follow it. */
    listener.info->lpVtbl->setdrivermask(listener.info, WINFMP_DRIVER_MASK_ALL);
    if (!driver->lpVtbl->init(driver, 0)) {
        fprintf(stderr, "winfmp_example: the host is not ready\n");
        return 1;
    }
    driver->lpVtbl->setpcmrate(driver, kRate);
    result = driver->lpVtbl->load(driver, argv[1]);
    if (!WINFMP_LOAD_TAKEN(result)) {
        fprintf(stderr, "winfmp_example: %s: load failed with %d\n", argv[1], (int)result);
        return 1;
    }
    listener.kind = listener.info->lpVtbl->getdetectedkind(listener.info);
    printf("driver: %s (%d)\n", KindName(listener.kind), (int)listener.kind);

    /* The object keeps a reference; the one registered before comes back. */
    listener.info->lpVtbl->setticklistener(listener.info, &listener.object, &previous);
    if (previous != NULL) previous->lpVtbl->Release(previous);
    driver->lpVtbl->start(driver);
    for (done = 0; done < total; done += kBlock) {
        const long long left = total - done;
        driver->lpVtbl->getpcmdata(driver, block, (int32_t)(left < kBlock ? left : kBlock));
    }
    driver->lpVtbl->stop(driver);
    printf("%lld frames, %d ticks, %d key-ons\n", total, listener.ticks, listener.keyOns);

    /* The last release destroys the object, which releases the listener. */
    listener.info->lpVtbl->Release(listener.info);
    driver->lpVtbl->Release(driver);
    FreeLibrary(dll);
    return 0;
}
