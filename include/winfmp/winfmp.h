/*
 * winfmp.h: what a player builds against to use WinFMP.dll.
 *
 * WinFMP.dll is installed under the host library's name and offers the
 * host's exact boundary: the 57 fmp_ exports and the host's driver object.
 * On top of that each driver object answers a second interface,
 * ExtensionInfo, through which a player restricts which song-extension
 * driver a load may select, reads which one was selected, reads the
 * drivers' per-channel state and registers a TickListener that is told of
 * every rendered chunk; and a third, MixingControl, which masks PCM channels
 * and mutes the host's own sound. docs/player-guide.md explains their use.
 *
 * Usable from C (C99 and later) and C++ (C++17 and later). In C every name carries the Winfmp
 * or WINFMP_ prefix; in C++ the same types and constants are also in
 * namespace winfmp under their short names (winfmp::HostDriver,
 * winfmp::kExtensionInfoId, winfmp::ChannelState, ...), and the C names
 * there name the very same types.
 *
 * Every COM-style operation and every export uses the standard Windows API
 * calling convention (WINFMP_STDCALL: the callee removes its arguments).
 * Every argument is one 32-bit value on Win32; a boolean result is one byte.
 */
#ifndef WINFMP_WINFMP_H
#define WINFMP_WINFMP_H

#if defined(__cplusplus) && (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "winfmp.h needs C++17 or later (from C, C99 or later)"
#endif

#include <stddef.h> /* offsetof, for the layout checks */
#include <stdint.h>

/* ---- Language glue ---------------------------------------------------- */

/* stdcall on 32-bit Windows; elsewhere (native builds of the project's own
 * tests) the platform's default. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define WINFMP_STDCALL __stdcall
#else
#define WINFMP_STDCALL
#endif

/* A type's name where it is defined: Winfmp<Name> in C; in C++ the type is
 * defined as winfmp::<Name> and Winfmp<Name> is made an alias of it. */
#ifdef __cplusplus
#define WINFMP_NAME(name) name
#else
#define WINFMP_NAME(name) Winfmp##name
#endif

/* Compile-time checks that hold in C99 (a negative array size fails), C11
 * and C++. */
#if defined(__cplusplus)
#define WINFMP_STATIC_ASSERT(condition, tag) static_assert(condition, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define WINFMP_STATIC_ASSERT(condition, tag) _Static_assert(condition, #tag)
#else
#define WINFMP_STATIC_ASSERT(condition, tag) typedef char winfmp_check_##tag[(condition) ? 1 : -1]
#endif
#define WINFMP_CHECK_OFFSET(type, field, offset) \
    WINFMP_STATIC_ASSERT(offsetof(type, field) == (offset), type##_##field)
/* A field of the TARQ shared block, counted from the start of the work. */
#define WINFMP_CHECK_SHARED(field, offset)                                                       \
    WINFMP_STATIC_ASSERT(offsetof(WinfmpTarqWork, shared) + offsetof(WinfmpTarqSharedBlock, field) == (offset), \
                         WinfmpTarqSharedBlock_##field)
#define WINFMP_CHECK_SIZE(type, size) WINFMP_STATIC_ASSERT(sizeof(type) == (size), type##_size)

/* ---- Constants -------------------------------------------------------- */

/* COM-style result codes of the driver object and its interfaces. */
#define WINFMP_RESULT_OK ((int32_t)0)
/* setticklistener's result on success (the listener is registered). */
#define WINFMP_RESULT_NOT_IMPLEMENTED ((int32_t)0x80004001u)
#define WINFMP_RESULT_NO_INTERFACE ((int32_t)0x80004002u)
#define WINFMP_RESULT_POINTER ((int32_t)0x80004003u)
#define WINFMP_RESULT_INVALID_ARG ((int32_t)0x80070057u)
#define WINFMP_RESULT_OUT_OF_MEMORY ((int32_t)0x8007000Eu)

/* load and load2: the host took the song with one of its three codes 0, 13
 * and 16; any other code is a refusal, the host's own or one of the two that
 * this library adds. */
#define WINFMP_LOAD_TAKEN(code) ((code) == 0 || (code) == 13 || (code) == 16)
#define WINFMP_LOAD_FILE_UNREADABLE ((int32_t)1)
/* 6: the host took the song but its PCM bank file was found nowhere; the
 * song is loaded all the same (its driver selected, its name remembered) and
 * its PCM parts stay silent. */
#define WINFMP_LOAD_BANK_NOT_FOUND ((int32_t)6)

/* The detected kinds that getdetectedkind gives, and that the driver mask
 * filters: a driver is selectable when (kind & mask) == kind. */
#define WINFMP_KIND_NONE ((int32_t)0)
#define WINFMP_KIND_LINE_MARKER ((int32_t)3)
#define WINFMP_KIND_TARQ ((int32_t)9)
/* The driver mask of a new object: every driver allowed. */
#define WINFMP_DRIVER_MASK_ALL ((uint32_t)0xFFFFu)

/* setpcmrate: the host's high-quality FM mode is asked for as 55555, and its
 * output stays at 44100 frames a second; every other rate is the output rate
 * itself. A player sizes its buffers and labels its files by
 * WINFMP_OUTPUT_RATE of the rate it set. */
#define WINFMP_RATE_HIGH_QUALITY_FM ((int32_t)55555)
#define WINFMP_RATE_HIGH_QUALITY_FM_OUTPUT ((int32_t)44100)
#define WINFMP_OUTPUT_RATE(rate) \
    ((rate) == WINFMP_RATE_HIGH_QUALITY_FM ? WINFMP_RATE_HIGH_QUALITY_FM_OUTPUT : (rate))

/* The pitches of the 12 semitones of octave 4 in the engine's frequency
 * unit (0x8000 plays a sample at its own rate), from which both drivers derive
 * every note pitch: the table of the classic eight-channel PCM drivers, close
 * to but not exactly equal temperament. A player that shows the pitch of a
 * line-marker channel (octave o, semitone n, detune d) computes it as the
 * driver does: the entry shifted by o - 4 octaves, plus 8 * d. */
#define WINFMP_SEMITONE_PITCHES \
    0x8000u, 0x87A6u, 0x8FB3u, 0x9838u, 0xA146u, 0xAADEu, 0xB4FFu, 0xBFCCu, 0xCB34u, 0xD747u, 0xE418u, 0xF1A5u

/* The flag of TickListener's onrendered. */
#define WINFMP_CHUNK_END_OF_BUFFER ((int32_t)0) /* the rest of the buffer */
#define WINFMP_CHUNK_TICK ((int32_t)1)          /* the chunk that a host tick ends */

/* Interface and class identifiers, as initialisers of a WinfmpGuid. */
/* The host's driver interface, the primary interface of a WinFMP.dll driver
 * object, which answers all three. */
#define WINFMP_IID_HOST_DRIVER_INIT \
    {0xB7910277u, 0x0295u, 0x4052u, {0x9Au, 0x65u, 0x5Au, 0xD4u, 0x8Du, 0x0Fu, 0x34u, 0x77u}}
#define WINFMP_IID_HOST_DRIVER_2_INIT \
    {0x81977D60u, 0x9496u, 0x4F20u, {0xA3u, 0xBBu, 0x19u, 0xB1u, 0x99u, 0x43u, 0xDAu, 0x6Du}}
#define WINFMP_IID_HOST_DRIVER_3_INIT \
    {0x9D4D6317u, 0xF40Au, 0x455Eu, {0x9Eu, 0x2Cu, 0xCBu, 0x51u, 0x75u, 0x56u, 0xBAu, 0x02u}}
#define WINFMP_IID_EXTENSION_INFO_INIT \
    {0x72841E29u, 0xEC6Fu, 0x45C4u, {0xAAu, 0xFFu, 0x4Fu, 0x4Eu, 0xDEu, 0x9Au, 0x4Fu, 0x67u}}
/* MixingControl: {E73C8A25-900C-4529-92FF-31498F536B52}. */
#define WINFMP_IID_MIXING_CONTROL_INIT \
    {0xE73C8A25u, 0x900Cu, 0x4529u, {0x92u, 0xFFu, 0x31u, 0x49u, 0x8Fu, 0x53u, 0x6Bu, 0x52u}}

/* MixingControl's values. Bit n of the PCM mask stands for PCM channel n. */
#define WINFMP_PCM_MASK_NONE ((uint32_t)0x00u) /* every channel heard (a new object's mask) */
#define WINFMP_PCM_MASK_ALL ((uint32_t)0xFFu)  /* all eight channels masked */
#define WINFMP_PCM_CHANNEL_BIT(n) ((uint32_t)1u << (n))
/* The driver class that fmp_CoCreateInstance creates. */
#define WINFMP_CLSID_HOST_DRIVER_INIT \
    {0x3E7816B4u, 0xEB8Fu, 0x435Fu, {0xBCu, 0x37u, 0x01u, 0xCEu, 0xDBu, 0xF4u, 0x22u, 0x87u}}
/* The standard IUnknown identifier, which none of these objects answers. */
#define WINFMP_IID_UNKNOWN_INIT \
    {0x00000000u, 0x0000u, 0x0000u, {0xC0u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x46u}}

/* Bits of ChannelState.flags (TARQ driver). Bits 4 to 11 are always 0. */
#define WINFMP_TARQ_KEY_ON_PENDING 0x0001u     /* a key-on waits for the part's key-on delay */
#define WINFMP_TARQ_PORTA_RUNNING 0x0002u      /* a portamento is under way */
#define WINFMP_TARQ_PREV_RETRIGGER 0x0004u     /* the previous event's noteFlags had bit 1 */
#define WINFMP_TARQ_HOLD 0x0008u               /* channel 3 only */
#define WINFMP_TARQ_SOUNDING 0x1000u           /* the per-tick work runs */
#define WINFMP_TARQ_RELEASING 0x2000u          /* a volume below 0 keys the channel off */
#define WINFMP_TARQ_RELEASE_REQUESTED 0x4000u  /* the note passed its gate point */
#define WINFMP_TARQ_ATTACK_OVER 0x8000u        /* the envelope's attack is over */

/* Bits of LineChannelState.flags (line-marker driver). */
#define WINFMP_LINE_SOUNDING 0x01u
#define WINFMP_LINE_KEY_OFF_REQUESTED 0x02u
#define WINFMP_LINE_ATTACK 0x04u
#define WINFMP_LINE_DECAY 0x08u
#define WINFMP_LINE_RELEASE 0x10u
#define WINFMP_LINE_KEY_OFF_HANDLED 0x20u
#define WINFMP_LINE_VIBRATO_WAITING 0x40u
#define WINFMP_LINE_VIBRATO_RUNNING 0x80u
/* The envelope runs while any of its three stage bits is set. */
#define WINFMP_LINE_ENVELOPE (WINFMP_LINE_ATTACK | WINFMP_LINE_DECAY | WINFMP_LINE_RELEASE)

/* ---- Plain types ------------------------------------------------------ */

#ifdef __cplusplus
namespace winfmp {
#endif

/* A 32-bit argument whose meaning belongs to the host. Pointer-sized, so
 * that in a native build a pointer passes through unchanged; on Win32 it is
 * exactly 32 bits. */
typedef uintptr_t WINFMP_NAME(HostValue);

/* One output frame as the host writes it. */
typedef struct WINFMP_NAME(StereoFrame16) {
    int16_t left;
    int16_t right;
} WINFMP_NAME(StereoFrame16);

typedef struct WINFMP_NAME(Guid) {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} WINFMP_NAME(Guid);

/* The drivers' work areas, handed out by ExtensionInfo's gettarqwork and
 * getlinemarkerwork byte for byte: packed, every offset checked below. They
 * change only inside the object's own calls (start, getpcmdata), on the
 * thread that makes them. */
#pragma pack(push, 1)

/* One pitch LFO of the TARQ driver (36 bytes). */
typedef struct WINFMP_NAME(LfoState) {
    int32_t delay;      /* ticks before it starts */
    int32_t speed;      /* ticks between steps */
    int32_t delayCount; /* delay ticks left (keeps counting below 0) */
    int32_t speedCount; /* ticks left until the next step */
    int32_t depth;      /* steps per half period */
    int32_t count;      /* steps left before the wave turns */
    int32_t step;       /* size of one step (negated for channels 0-2) */
    int32_t current;    /* pitch change of the next step; its sign turns with the wave */
    int32_t type;       /* 0 triangle, 1 sawtooth, 2 square, 3 one-way ramp, 4 fast triangle, 5 none */
} WINFMP_NAME(LfoState);

/* One PCM channel of the TARQ driver (121 bytes): channels 0-2 follow host
 * parts 14-16, channels 3-5 host parts 3-5. Frequencies are in the engine's
 * unit: 0x8000 plays a sample at its own rate. */
typedef struct WINFMP_NAME(ChannelState) {
    uint8_t prevLength;      /* low 8 bits of the part's length count at the end of the last tick */
    uint8_t prevFlags;       /* the part's note flags at the last new event */
    uint8_t note;            /* current note number, octave * 12 + semitone */
    uint8_t octave;          /* note / 12 at the last new event */
    uint8_t detuneLow;       /* low byte of the part's detune at the last new event */
    uint8_t panSent;         /* last pan sent */
    uint8_t volumeSent;      /* last volume sent (0 to 15) */
    uint8_t baseVolume;      /* volume before the envelope */
    int8_t envLevel;         /* envelope level added to baseVolume; 0 at key-on */
    int8_t envCount;         /* envelope stage counter */
    uint8_t reserved;        /* always 0 */
    uint8_t voice;           /* sample number for the next key-on */
    uint16_t flags;          /* WINFMP_TARQ_* bits */
    uint16_t rateSent;       /* low 16 bits of the last source rate sent */
    int32_t pitch;           /* current pitch, with LFO and portamento movement */
    int32_t frequencySent;   /* last frequency sent */
    int32_t basePitch;       /* the note's pitch */
    int32_t detuneValue;     /* detune in frequency units */
    int32_t loopStartSent;   /* last loop start sent */
    int32_t loopEndSent;     /* last loop end sent */
    int8_t portaStep;        /* portamento step (negated for channels 0-2) */
    int8_t portaDelay;       /* portamento delay counter */
    uint8_t portaSpeed;      /* ticks between portamento stages */
    int8_t portaCount;       /* portamento stage counter */
    int32_t portaTarget;     /* pitch of the portamento's target note */
    uint8_t portaTargetNote; /* the portamento's target note */
    WINFMP_NAME(LfoState) lfo1; /* first LFO */
    WINFMP_NAME(LfoState) lfo2; /* second LFO */
} WINFMP_NAME(ChannelState);

/* The TARQ driver's rhythm channel (PCM channel 6) and what all channels
 * share. Of the paired fields, index 0 holds host part 4's value (even
 * rhythm instruments), index 1 part 5's (odd instruments). */
typedef struct WINFMP_NAME(TarqSharedBlock) {
    uint8_t rhythmEnabled;    /* not 0: channel 6 follows the rhythm part */
    uint8_t rhythmPrevLength; /* low 8 bits of the rhythm length count at the end of the last tick */
    uint8_t rhythmKeyPending; /* 1: key channel 6 on at this rhythm event */
    uint8_t rhythmInstrument; /* instrument 0 to 5 last chosen */
    uint8_t rhythmVolume;     /* volume of the chosen instrument */
    uint8_t sampleA[2];       /* sample of an instrument whose level has bit 4 clear */
    uint8_t sampleB[2];       /* sample of an instrument whose level has bit 4 set */
    uint8_t rhythmNoteOf[2];  /* note that the instruments play at */
    int8_t rhythmPanOf[2];    /* the instruments' pan offset */
    int8_t rhythmPanSent;     /* last rhythm pan value seen (before the +5 and the clamp) */
    uint8_t rhythmVolumeSent; /* last rhythm volume sent */
    uint8_t reserved;         /* always 0 */
    WINFMP_NAME(LfoState) lfo2Params; /* second-LFO parameters from host part 3; type and the counters 0 */
    uint8_t activeMask;       /* bit c: channel c was driven at the last tick; bit 6: rhythm on */
    uint8_t volumeDownCopy;   /* the host's volume reduction as read at the last tick */
} WINFMP_NAME(TarqSharedBlock);

/* The whole 780-byte area that gettarqwork points to. */
typedef struct WINFMP_NAME(TarqWork) {
    WINFMP_NAME(ChannelState) channels[6];
    WINFMP_NAME(TarqSharedBlock) shared;
} WINFMP_NAME(TarqWork);

/* One PCM channel of the line-marker driver (15 bytes): channel i follows
 * host part 3 + i. */
typedef struct WINFMP_NAME(LineChannelState) {
    uint8_t flags;      /* WINFMP_LINE_* bits */
    uint8_t noteCode;   /* octave * 16 + semitone of the current note; 0xFF after a rest */
    uint8_t baseVolume; /* the part's volume as last seen (0 to 15); 12 after a start */
    uint8_t panSent;    /* last pan sent; 5 after a start */
    uint16_t reserved;  /* cleared at every new note, otherwise unused */
    int16_t envOffset;  /* amount the envelope subtracts from baseVolume */
    uint8_t envCount;   /* ticks until the next envelope stage */
    int16_t vibOffset;  /* current vibrato offset, in detune units */
    int16_t vibStep;    /* vibrato step; changes sign at each turn */
    uint8_t vibCount;   /* ticks until the next vibrato step (first the vibrato delay) */
    uint8_t vibHalf;    /* vibrato steps left before the next turn */
} WINFMP_NAME(LineChannelState);

/* The whole 45-byte area that getlinemarkerwork points to. */
typedef struct WINFMP_NAME(LineMarkerWork) {
    WINFMP_NAME(LineChannelState) channels[3];
} WINFMP_NAME(LineMarkerWork);

/* ---- The host's work area, as far as a player reads it ---------------- */

/* The host owns the block that getworks returns and fixes its layout; these
 * two records name the fields that a player may read from it (all
 * little-endian), and leave the rest as reserved bytes. Read them only while
 * no getpcmdata call runs on the object, and never write them. */

/* One of the 17 part records. */
typedef struct WINFMP_NAME(HostPartRecord) {
    uint8_t reserved0[48];
    int32_t detune;          /* the part's detune, in units of 8 pitch steps */
    uint8_t reserved1[100];
    uint32_t voice;          /* low 7 bits: the voice (sample) that the part keys */
    uint8_t reserved2[192];
} WINFMP_NAME(HostPartRecord);

/* The work area's first 25316 bytes. Part records 3, 4 and 5 feed the
 * line-marker channels 0 to 2 (and the TARQ parts and rhythm); the rhythm
 * levels are one entry per rhythm instrument 0 to 5. */
typedef struct WINFMP_NAME(HostWorkArea) {
    uint8_t reserved0[20];
    int32_t tickCounter;     /* moves at every host tick */
    uint8_t reserved1[1468];
    WINFMP_NAME(HostPartRecord) parts[17];
    uint8_t reserved2[80];
    uint32_t rhythmLevel[6]; /* low byte the level; bit 4: the instrument plays its B sample */
    uint8_t reserved3[1164];
    /* The PCM (bank) directories in the order the host searches them; each
     * NUL-terminated unless it fills its 260 bytes, the list ending at the
     * first empty entry. */
    char pcmDirectories[64][260];
} WINFMP_NAME(HostWorkArea);

#pragma pack(pop)

#ifdef __cplusplus
}  // namespace winfmp

typedef winfmp::HostValue WinfmpHostValue;
typedef winfmp::StereoFrame16 WinfmpStereoFrame16;
typedef winfmp::Guid WinfmpGuid;
typedef winfmp::LfoState WinfmpLfoState;
typedef winfmp::ChannelState WinfmpChannelState;
typedef winfmp::TarqSharedBlock WinfmpTarqSharedBlock;
typedef winfmp::TarqWork WinfmpTarqWork;
typedef winfmp::LineChannelState WinfmpLineChannelState;
typedef winfmp::LineMarkerWork WinfmpLineMarkerWork;
typedef winfmp::HostPartRecord WinfmpHostPartRecord;
typedef winfmp::HostWorkArea WinfmpHostWorkArea;
typedef bool WinfmpBool;
#else
typedef _Bool WinfmpBool; /* one byte, as the C++ bool of the interfaces */
#endif

WINFMP_CHECK_SIZE(WinfmpStereoFrame16, 4);
WINFMP_CHECK_SIZE(WinfmpGuid, 16);
WINFMP_CHECK_SIZE(WinfmpBool, 1);

WINFMP_CHECK_SIZE(WinfmpLfoState, 36);
WINFMP_CHECK_OFFSET(WinfmpLfoState, delay, 0);
WINFMP_CHECK_OFFSET(WinfmpLfoState, speed, 4);
WINFMP_CHECK_OFFSET(WinfmpLfoState, delayCount, 8);
WINFMP_CHECK_OFFSET(WinfmpLfoState, speedCount, 12);
WINFMP_CHECK_OFFSET(WinfmpLfoState, depth, 16);
WINFMP_CHECK_OFFSET(WinfmpLfoState, count, 20);
WINFMP_CHECK_OFFSET(WinfmpLfoState, step, 24);
WINFMP_CHECK_OFFSET(WinfmpLfoState, current, 28);
WINFMP_CHECK_OFFSET(WinfmpLfoState, type, 32);

WINFMP_CHECK_SIZE(WinfmpChannelState, 121);
WINFMP_CHECK_OFFSET(WinfmpChannelState, prevLength, 0);
WINFMP_CHECK_OFFSET(WinfmpChannelState, prevFlags, 1);
WINFMP_CHECK_OFFSET(WinfmpChannelState, note, 2);
WINFMP_CHECK_OFFSET(WinfmpChannelState, octave, 3);
WINFMP_CHECK_OFFSET(WinfmpChannelState, detuneLow, 4);
WINFMP_CHECK_OFFSET(WinfmpChannelState, panSent, 5);
WINFMP_CHECK_OFFSET(WinfmpChannelState, volumeSent, 6);
WINFMP_CHECK_OFFSET(WinfmpChannelState, baseVolume, 7);
WINFMP_CHECK_OFFSET(WinfmpChannelState, envLevel, 8);
WINFMP_CHECK_OFFSET(WinfmpChannelState, envCount, 9);
WINFMP_CHECK_OFFSET(WinfmpChannelState, reserved, 10);
WINFMP_CHECK_OFFSET(WinfmpChannelState, voice, 11);
WINFMP_CHECK_OFFSET(WinfmpChannelState, flags, 12);
WINFMP_CHECK_OFFSET(WinfmpChannelState, rateSent, 14);
WINFMP_CHECK_OFFSET(WinfmpChannelState, pitch, 16);
WINFMP_CHECK_OFFSET(WinfmpChannelState, frequencySent, 20);
WINFMP_CHECK_OFFSET(WinfmpChannelState, basePitch, 24);
WINFMP_CHECK_OFFSET(WinfmpChannelState, detuneValue, 28);
WINFMP_CHECK_OFFSET(WinfmpChannelState, loopStartSent, 32);
WINFMP_CHECK_OFFSET(WinfmpChannelState, loopEndSent, 36);
WINFMP_CHECK_OFFSET(WinfmpChannelState, portaStep, 40);
WINFMP_CHECK_OFFSET(WinfmpChannelState, portaDelay, 41);
WINFMP_CHECK_OFFSET(WinfmpChannelState, portaSpeed, 42);
WINFMP_CHECK_OFFSET(WinfmpChannelState, portaCount, 43);
WINFMP_CHECK_OFFSET(WinfmpChannelState, portaTarget, 44);
WINFMP_CHECK_OFFSET(WinfmpChannelState, portaTargetNote, 48);
WINFMP_CHECK_OFFSET(WinfmpChannelState, lfo1, 49);
WINFMP_CHECK_OFFSET(WinfmpChannelState, lfo2, 85);

/* Offsets of the shared block counted from ChannelState 0, the address that
 * gettarqwork gives. */
WINFMP_CHECK_SIZE(WinfmpTarqSharedBlock, 54);
WINFMP_CHECK_OFFSET(WinfmpTarqWork, shared, 726);
WINFMP_CHECK_SHARED(rhythmEnabled, 726);
WINFMP_CHECK_SHARED(rhythmPrevLength, 727);
WINFMP_CHECK_SHARED(rhythmKeyPending, 728);
WINFMP_CHECK_SHARED(rhythmInstrument, 729);
WINFMP_CHECK_SHARED(rhythmVolume, 730);
WINFMP_CHECK_SHARED(sampleA, 731);
WINFMP_CHECK_SHARED(sampleB, 733);
WINFMP_CHECK_SHARED(rhythmNoteOf, 735);
WINFMP_CHECK_SHARED(rhythmPanOf, 737);
WINFMP_CHECK_SHARED(rhythmPanSent, 739);
WINFMP_CHECK_SHARED(rhythmVolumeSent, 740);
WINFMP_CHECK_SHARED(reserved, 741);
WINFMP_CHECK_SHARED(lfo2Params, 742);
WINFMP_CHECK_SHARED(activeMask, 778);
WINFMP_CHECK_SHARED(volumeDownCopy, 779);
WINFMP_CHECK_SIZE(WinfmpTarqWork, 780);

WINFMP_CHECK_SIZE(WinfmpLineChannelState, 15);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, flags, 0);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, noteCode, 1);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, baseVolume, 2);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, panSent, 3);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, reserved, 4);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, envOffset, 6);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, envCount, 8);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, vibOffset, 9);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, vibStep, 11);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, vibCount, 13);
WINFMP_CHECK_OFFSET(WinfmpLineChannelState, vibHalf, 14);
WINFMP_CHECK_SIZE(WinfmpLineMarkerWork, 45);

WINFMP_CHECK_SIZE(WinfmpHostPartRecord, 348);
WINFMP_CHECK_OFFSET(WinfmpHostPartRecord, detune, 48);
WINFMP_CHECK_OFFSET(WinfmpHostPartRecord, voice, 152);
WINFMP_CHECK_SIZE(WinfmpHostWorkArea, 25316);
WINFMP_CHECK_OFFSET(WinfmpHostWorkArea, tickCounter, 20);
WINFMP_CHECK_OFFSET(WinfmpHostWorkArea, parts, 1492);
WINFMP_CHECK_OFFSET(WinfmpHostWorkArea, rhythmLevel, 7488);
WINFMP_CHECK_OFFSET(WinfmpHostWorkArea, pcmDirectories, 8676);

/* ---- Note pitches ----------------------------------------------------- */

/* The pitch that each driver sends for a note, in the engine's frequency
 * unit, from WINFMP_SEMITONE_PITCHES; a player that shows pitches computes
 * them with these, as the drivers do. In C they are static inline functions
 * (WinfmpLineNotePitch, WinfmpTarqNotePitch), in C++ constexpr ones in
 * namespace winfmp. */
#ifdef __cplusplus
#define WINFMP_PITCH_FUNCTION constexpr
namespace winfmp {
#else
#define WINFMP_PITCH_FUNCTION static inline
#endif

/* A line-marker note code (octave * 16 + semitone) plus detune: the
 * semitone's entry shifted by octave - 4, plus 8 per detune unit, in
 * wrapping 32-bit arithmetic. Semitones 12 to 15 (which no note makes; a rest
 * is code 0xFF) read entry 11 rather than past the table. */
WINFMP_PITCH_FUNCTION int32_t WINFMP_NAME(LineNotePitch)(uint8_t code, int32_t detune) {
    const uint32_t semitones[12] = {WINFMP_SEMITONE_PITCHES};
    const uint32_t n = (code & 15u) < 11u ? (code & 15u) : 11u;
    const int octave = (code >> 4) & 7;
    const uint32_t pitch = octave < 4 ? semitones[n] >> (4 - octave) : semitones[n] << (octave - 4);
    return (int32_t)(pitch + (uint32_t)detune * 8u);
}

/* A TARQ note (octave * 12 + semitone, 8 octaves; note 48 is 0x8000): the
 * semitone's entry shifted right by 4, then left by the octave. Notes past
 * 95 play as 95. */
WINFMP_PITCH_FUNCTION int32_t WINFMP_NAME(TarqNotePitch)(uint8_t note) {
    const uint32_t semitones[12] = {WINFMP_SEMITONE_PITCHES};
    const uint32_t n = note < 95u ? note : 95u;
    return (int32_t)((semitones[n % 12u] >> 4) << (n / 12u));
}

#ifdef __cplusplus
}  // namespace winfmp
#endif
#undef WINFMP_PITCH_FUNCTION

/* ---- The operation lists ---------------------------------------------- */

/*
 * Each interface's operations are listed once, in slot order; the C++
 * classes, the C tables and the exports are all expanded from these lists.
 *
 * Every parameter list starts with a receiver mark: WINFMP_SELF_ before the
 * parameters, or WINFMP_SELF alone when there are none. Outside a C table
 * they read as nothing and as void; inside one, as the interface pointer
 * that every C call passes first. WINFMP_IFACE(Name) names an interface
 * type: winfmp::Name in C++, the C object type WinfmpName in C and in the C
 * tables.
 */
#define WINFMP_SELF_
#define WINFMP_SELF void
#ifdef __cplusplus
#define WINFMP_IFACE(name) ::winfmp::name
#else
#define WINFMP_IFACE(name) Winfmp##name
#endif

/* QueryInterface, AddRef and Release, first in every interface.
 * Entry: X(name, Result, (parameters), (arguments)) */
#define WINFMP_UNKNOWN_OPERATIONS(X)                                                     \
    X(QueryInterface, int32_t, (WINFMP_SELF_ const WinfmpGuid* iid, void** out), (iid, out)) \
    X(AddRef, uint32_t, (WINFMP_SELF), ())                                                \
    X(Release, uint32_t, (WINFMP_SELF), ())

/*
 * The host driver's 54 operations after the three above (slots 3 to 56),
 * the primary interface of WinFMP.dll's driver object.
 *
 * Entry: X(name, Result, (parameters), (arguments), role, export)
 *   role    Forwards: WinFMP.dll's object only passes the call on to the
 *                     host's object, under its lock.
 *           Adds:     the object has steps of its own (song loading,
 *                     rendering, init, start and the rate settings).
 *   export  Exported: the export fmp_<name> calls this operation of the
 *                     process-wide object.
 *           Init:     fmp_init, which calls the host library's fmp_init
 *                     first.
 *           NotExported: reached through the interface only.
 */
#define WINFMP_HOST_OPERATIONS(X)                                                                              \
    X(init, WinfmpBool, (WINFMP_SELF_ WinfmpHostValue arg), (arg), Adds, Init)                                  \
    X(load, int32_t, (WINFMP_SELF_ const char* fileName), (fileName), Adds, Exported)                           \
    X(load2, int32_t, (WINFMP_SELF_ const uint8_t* data, int32_t size), (data, size), Adds, Exported)           \
    X(getmusicfilename, char*, (WINFMP_SELF_ char* destination), (destination), Adds, Exported)                 \
    X(start, void, (WINFMP_SELF), (), Adds, Exported)                                                           \
    X(stop, void, (WINFMP_SELF), (), Forwards, Exported)                                                        \
    X(getloopcount, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                             \
    X(unexported1, WinfmpBool, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c), (a, b, c), \
      Forwards, NotExported)                                                                                    \
    X(getpos, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                                   \
    X(setpos, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                                  \
    X(getpcmdata, void, (WINFMP_SELF_ WinfmpStereoFrame16* frames, int32_t count), (frames, count), Adds,       \
      Exported)                                                                                                 \
    X(loadrhythmsample, WinfmpBool, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                  \
    X(setpcmdir, WinfmpBool, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                         \
    X(setpcmrate, void, (WINFMP_SELF_ int32_t rate), (rate), Adds, Exported)                                    \
    X(setppzrate, void, (WINFMP_SELF_ int32_t rate), (rate), Adds, Exported)                                    \
    X(setfmcalc55k, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                            \
    X(setppzinterpolation, void, (WINFMP_SELF_ uint32_t flag), (flag), Adds, Exported)                          \
    X(setfmwait, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                               \
    X(setssgwait, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                              \
    X(setrhythmwait, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                           \
    X(setadpcmwait, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                            \
    X(fadeout, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                                 \
    X(fadeout2, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                                \
    X(unexported2, WinfmpBool, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c), (a, b, c), \
      Forwards, NotExported)                                                                                    \
    X(getpos2, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                                  \
    X(setpos2, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                                 \
    X(getpcmfilename, int32_t, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                       \
    X(getppzfilename, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards, Exported) \
    X(maskon, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards, Exported)         \
    X(maskoff, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards, Exported)        \
    X(setfmvoldown, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                            \
    X(setssgvoldown, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                           \
    X(setrhythmvoldown, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                        \
    X(setadpcmvoldown, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                         \
    X(setppzvoldown, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)                           \
    X(getfmvoldown, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                             \
    X(getssgvoldown, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                            \
    X(getrhythmvoldown, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                         \
    X(getadpcmvoldown, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                          \
    X(getppzvoldown, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                            \
    X(getcomment, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c), (a, b, c),   \
      Forwards, Exported)                                                                                       \
    X(getcomment2, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c), (a, b, c),  \
      Forwards, Exported)                                                                                       \
    X(getcomment3, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c), (a, b, c),  \
      Forwards, Exported)                                                                                       \
    X(fgetcomment, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards, Exported)    \
    X(fgetcomment2, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards, Exported)   \
    X(fgetcomment3, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards, Exported)   \
    X(getdefinedpcmfilename, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c),   \
      (a, b, c), Forwards, Exported)                                                                            \
    X(getdefinedppzfilename, int32_t,                                                                           \
      (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c, WinfmpHostValue d), (a, b, c, d),  \
      Forwards, Exported)                                                                                       \
    X(fgetdefinedpcmfilename, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b), (a, b), Forwards,   \
      Exported)                                                                                                 \
    X(fgetdefinedppzfilename, int32_t, (WINFMP_SELF_ WinfmpHostValue a, WinfmpHostValue b, WinfmpHostValue c),  \
      (a, b, c), Forwards, Exported)                                                                            \
    X(getsyncscnt, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                              \
    X(getlastsyncexttime, int32_t, (WINFMP_SELF), (), Forwards, Exported)                                       \
    X(getworks, uint8_t*, (WINFMP_SELF), (), Forwards, Exported)                                                \
    X(setadpcmppz8emulate, void, (WINFMP_SELF_ WinfmpHostValue a), (a), Forwards, Exported)

/* ExtensionInfo after the three first operations (slots 3 to 9).
 * Entry: X(name, Result, (parameters), (arguments)) */
#define WINFMP_EXTENSION_INFO_OPERATIONS(X)                                                          \
    /* The process-wide version word, 0x01010000 for version 1.1.0.8. */                             \
    X(getextensionversion, uint32_t, (WINFMP_SELF), ())                                               \
    X(getdrivermask, uint32_t, (WINFMP_SELF), ())                                                     \
    /* Which detected kinds a later load may select; always WINFMP_RESULT_OK. */                     \
    X(setdrivermask, int32_t, (WINFMP_SELF_ uint32_t mask), (mask))                                   \
    /* The WINFMP_KIND_* of the driver that the last selecting load chose. */                        \
    X(getdetectedkind, int32_t, (WINFMP_SELF), ())                                                    \
    /* The address of the TARQ driver's WinfmpTarqWork (ChannelState 0); for a null out            \
     * WINFMP_RESULT_POINTER, as for the next one. */                                              \
    X(gettarqwork, int32_t, (WINFMP_SELF_ void** out), (out))                                         \
    /* The address of the line-marker driver's WinfmpLineMarkerWork (record 0). */                  \
    X(getlinemarkerwork, int32_t, (WINFMP_SELF_ void** out), (out))                                   \
    /* Registers listener (AddRef); the one before goes to *previous if given, else it is          \
     * released. Gives WINFMP_RESULT_NOT_IMPLEMENTED on success, WINFMP_RESULT_INVALID_ARG for      \
     * no listener. */                                                                               \
    X(setticklistener, int32_t,                                                                      \
      (WINFMP_SELF_ WINFMP_IFACE(TickListener) * listener, WINFMP_IFACE(TickListener) * *previous), \
      (listener, previous))

/* MixingControl after the three first operations (slots 3 to 6). Each reads
 * or writes one word, without the object's lock; a change takes effect from
 * the next getpcmdata call on, and both settings last for the object's life
 * (init, load and start keep them).
 * Entry: X(name, Result, (parameters), (arguments)) */
#define WINFMP_MIXING_CONTROL_OPERATIONS(X)                                                         \
    /* Bit n set: PCM channel n is masked. It goes on playing unheard, so that                   \
     * unmasking it continues where it would have been. */                                       \
    X(getpcmmask, uint32_t, (WINFMP_SELF), ())                                                      \
    /* Bits above 7 are dropped; always WINFMP_RESULT_OK. */                                       \
    X(setpcmmask, int32_t, (WINFMP_SELF_ uint32_t mask), (mask))                                    \
    /* 1 while the host's own frames are replaced by silence (the PCM parts still sound), else 0. \
     * The host renders and ticks as before. */                                                   \
    X(gethostmute, int32_t, (WINFMP_SELF), ())                                                      \
    /* Any value other than 0 mutes; always WINFMP_RESULT_OK. */                                   \
    X(sethostmute, int32_t, (WINFMP_SELF_ int32_t mute), (mute))

/* TickListener after the three first operations (slot 3); implemented by
 * players. flag is WINFMP_CHUNK_TICK or WINFMP_CHUNK_END_OF_BUFFER; the
 * result is ignored.
 * Entry: X(name, Result, (parameters), (arguments)) */
#define WINFMP_TICK_LISTENER_OPERATIONS(X) \
    X(onrendered, int32_t, (WINFMP_SELF_ int32_t flag, WinfmpStereoFrame16* frames, int32_t count), \
      (flag, frames, count))

/* ---- C view of the interfaces ----------------------------------------- */

/*
 * A C caller sees each object as a pointer to its table: obj->lpVtbl->op(obj,
 * ...). The tables hold the operations in slot order and lay out exactly as
 * the C++ classes' tables do (no destructor in any interface).
 */
typedef struct WinfmpHostDriver WinfmpHostDriver;
typedef struct WinfmpExtensionInfo WinfmpExtensionInfo;
typedef struct WinfmpMixingControl WinfmpMixingControl;
typedef struct WinfmpTickListener WinfmpTickListener;

#undef WINFMP_IFACE
#define WINFMP_IFACE(name) Winfmp##name
#define WINFMP_C_SLOT(name, Result, params, ...) Result(WINFMP_STDCALL* name) params;

#undef WINFMP_SELF_
#undef WINFMP_SELF
#define WINFMP_SELF_ WinfmpHostDriver* self,
#define WINFMP_SELF WinfmpHostDriver* self
typedef struct WinfmpHostDriverVtbl {
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_C_SLOT)
    WINFMP_HOST_OPERATIONS(WINFMP_C_SLOT)
} WinfmpHostDriverVtbl;
struct WinfmpHostDriver {
    const WinfmpHostDriverVtbl* lpVtbl;
};

#undef WINFMP_SELF_
#undef WINFMP_SELF
#define WINFMP_SELF_ WinfmpExtensionInfo* self,
#define WINFMP_SELF WinfmpExtensionInfo* self
typedef struct WinfmpExtensionInfoVtbl {
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_C_SLOT)
    WINFMP_EXTENSION_INFO_OPERATIONS(WINFMP_C_SLOT)
} WinfmpExtensionInfoVtbl;
struct WinfmpExtensionInfo {
    const WinfmpExtensionInfoVtbl* lpVtbl;
};

#undef WINFMP_SELF_
#undef WINFMP_SELF
#define WINFMP_SELF_ WinfmpMixingControl* self,
#define WINFMP_SELF WinfmpMixingControl* self
typedef struct WinfmpMixingControlVtbl {
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_C_SLOT)
    WINFMP_MIXING_CONTROL_OPERATIONS(WINFMP_C_SLOT)
} WinfmpMixingControlVtbl;
struct WinfmpMixingControl {
    const WinfmpMixingControlVtbl* lpVtbl;
};

#undef WINFMP_SELF_
#undef WINFMP_SELF
#define WINFMP_SELF_ WinfmpTickListener* self,
#define WINFMP_SELF WinfmpTickListener* self
typedef struct WinfmpTickListenerVtbl {
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_C_SLOT)
    WINFMP_TICK_LISTENER_OPERATIONS(WINFMP_C_SLOT)
} WinfmpTickListenerVtbl;
struct WinfmpTickListener {
    const WinfmpTickListenerVtbl* lpVtbl;
};

/* Back to the marks' meaning outside a C table. */
#undef WINFMP_C_SLOT
#undef WINFMP_SELF_
#undef WINFMP_SELF
#undef WINFMP_IFACE
#define WINFMP_SELF_
#define WINFMP_SELF void
#ifdef __cplusplus
#define WINFMP_IFACE(name) ::winfmp::name
#else
#define WINFMP_IFACE(name) Winfmp##name
#endif

/* Slot positions that a C caller depends on. */
WINFMP_CHECK_SIZE(WinfmpHostDriverVtbl, 57 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpHostDriverVtbl, init, 3 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpHostDriverVtbl, getpcmdata, 13 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpHostDriverVtbl, getworks, 55 * sizeof(void*));
WINFMP_CHECK_SIZE(WinfmpExtensionInfoVtbl, 10 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpExtensionInfoVtbl, getextensionversion, 3 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpExtensionInfoVtbl, setticklistener, 9 * sizeof(void*));
WINFMP_CHECK_SIZE(WinfmpMixingControlVtbl, 7 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpMixingControlVtbl, getpcmmask, 3 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpMixingControlVtbl, setpcmmask, 4 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpMixingControlVtbl, gethostmute, 5 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpMixingControlVtbl, sethostmute, 6 * sizeof(void*));
WINFMP_CHECK_SIZE(WinfmpTickListenerVtbl, 4 * sizeof(void*));
WINFMP_CHECK_OFFSET(WinfmpTickListenerVtbl, onrendered, 3 * sizeof(void*));

#ifndef __cplusplus
/* The identifiers as objects, for C callers. */
static const WinfmpGuid WinfmpIidHostDriver = WINFMP_IID_HOST_DRIVER_INIT;
static const WinfmpGuid WinfmpIidHostDriver2 = WINFMP_IID_HOST_DRIVER_2_INIT;
static const WinfmpGuid WinfmpIidHostDriver3 = WINFMP_IID_HOST_DRIVER_3_INIT;
static const WinfmpGuid WinfmpIidExtensionInfo = WINFMP_IID_EXTENSION_INFO_INIT;
static const WinfmpGuid WinfmpIidMixingControl = WINFMP_IID_MIXING_CONTROL_INIT;
static const WinfmpGuid WinfmpClsidHostDriver = WINFMP_CLSID_HOST_DRIVER_INIT;
static const WinfmpGuid WinfmpIidUnknown = WINFMP_IID_UNKNOWN_INIT;
#endif

/* ---- C++ view of the interfaces --------------------------------------- */

#ifdef __cplusplus
namespace winfmp {

constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

inline constexpr int32_t kResultOk = WINFMP_RESULT_OK;
inline constexpr int32_t kResultNotImplemented = WINFMP_RESULT_NOT_IMPLEMENTED;  // E_NOTIMPL
inline constexpr int32_t kResultNoInterface = WINFMP_RESULT_NO_INTERFACE;        // E_NOINTERFACE
inline constexpr int32_t kResultPointer = WINFMP_RESULT_POINTER;                 // E_POINTER
inline constexpr int32_t kResultInvalidArg = WINFMP_RESULT_INVALID_ARG;          // E_INVALIDARG
inline constexpr int32_t kResultOutOfMemory = WINFMP_RESULT_OUT_OF_MEMORY;       // E_OUTOFMEMORY

inline constexpr int32_t kLoadFileUnreadable = WINFMP_LOAD_FILE_UNREADABLE;
inline constexpr int32_t kLoadBankNotFound = WINFMP_LOAD_BANK_NOT_FOUND;

inline constexpr int32_t kKindNone = WINFMP_KIND_NONE;
inline constexpr int32_t kKindLineMarker = WINFMP_KIND_LINE_MARKER;
inline constexpr int32_t kKindTarq = WINFMP_KIND_TARQ;
inline constexpr uint32_t kDriverMaskAll = WINFMP_DRIVER_MASK_ALL;

inline constexpr uint32_t semitoneTable[12] = {WINFMP_SEMITONE_PITCHES};

inline constexpr int32_t kChunkEndOfBuffer = WINFMP_CHUNK_END_OF_BUFFER;
inline constexpr int32_t kChunkTick = WINFMP_CHUNK_TICK;

inline constexpr Guid kHostDriverId = WINFMP_IID_HOST_DRIVER_INIT;
inline constexpr Guid kHostDriverId2 = WINFMP_IID_HOST_DRIVER_2_INIT;
inline constexpr Guid kHostDriverId3 = WINFMP_IID_HOST_DRIVER_3_INIT;
inline constexpr Guid kExtensionInfoId = WINFMP_IID_EXTENSION_INFO_INIT;
inline constexpr Guid kMixingControlId = WINFMP_IID_MIXING_CONTROL_INIT;
inline constexpr uint32_t kPcmMaskNone = WINFMP_PCM_MASK_NONE;
inline constexpr uint32_t kPcmMaskAll = WINFMP_PCM_MASK_ALL;
inline constexpr Guid kHostDriverClassId = WINFMP_CLSID_HOST_DRIVER_INIT;
inline constexpr Guid kUnknownId = WINFMP_IID_UNKNOWN_INIT;

// Bits of ChannelState::flags.
namespace tarq_flags {
inline constexpr uint16_t keyOnPending = WINFMP_TARQ_KEY_ON_PENDING;
inline constexpr uint16_t portaRunning = WINFMP_TARQ_PORTA_RUNNING;
inline constexpr uint16_t prevRetrigger = WINFMP_TARQ_PREV_RETRIGGER;
inline constexpr uint16_t hold = WINFMP_TARQ_HOLD;
inline constexpr uint16_t sounding = WINFMP_TARQ_SOUNDING;
inline constexpr uint16_t releasing = WINFMP_TARQ_RELEASING;
inline constexpr uint16_t releaseRequested = WINFMP_TARQ_RELEASE_REQUESTED;
inline constexpr uint16_t attackOver = WINFMP_TARQ_ATTACK_OVER;
}  // namespace tarq_flags

// Bits of LineChannelState::flags.
namespace line_flags {
inline constexpr uint8_t sounding = WINFMP_LINE_SOUNDING;
inline constexpr uint8_t keyOffRequested = WINFMP_LINE_KEY_OFF_REQUESTED;
inline constexpr uint8_t attack = WINFMP_LINE_ATTACK;
inline constexpr uint8_t decay = WINFMP_LINE_DECAY;
inline constexpr uint8_t release = WINFMP_LINE_RELEASE;
inline constexpr uint8_t keyOffHandled = WINFMP_LINE_KEY_OFF_HANDLED;
inline constexpr uint8_t vibratoWaiting = WINFMP_LINE_VIBRATO_WAITING;
inline constexpr uint8_t vibratoRunning = WINFMP_LINE_VIBRATO_RUNNING;
inline constexpr uint8_t envelope = WINFMP_LINE_ENVELOPE;
}  // namespace line_flags

// The interfaces as abstract classes. None has a destructor, so no
// compiler-specific destructor slot enters a table that others call, and
// outside code lets an object go only through Release.
#define WINFMP_PURE_OPERATION(name, Result, params, ...) virtual Result WINFMP_STDCALL name params = 0;

class TickListener {
public:
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_PURE_OPERATION)
    WINFMP_TICK_LISTENER_OPERATIONS(WINFMP_PURE_OPERATION)

protected:
    ~TickListener() = default;
};

class HostDriver {
public:
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_PURE_OPERATION)
    WINFMP_HOST_OPERATIONS(WINFMP_PURE_OPERATION)

protected:
    ~HostDriver() = default;
};

class ExtensionInfo {
public:
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_PURE_OPERATION)
    WINFMP_EXTENSION_INFO_OPERATIONS(WINFMP_PURE_OPERATION)

protected:
    ~ExtensionInfo() = default;
};

class MixingControl {
public:
    WINFMP_UNKNOWN_OPERATIONS(WINFMP_PURE_OPERATION)
    WINFMP_MIXING_CONTROL_OPERATIONS(WINFMP_PURE_OPERATION)

protected:
    ~MixingControl() = default;
};

#undef WINFMP_PURE_OPERATION

}  // namespace winfmp
#endif

/* ---- The 57 exports --------------------------------------------------- */

/* The 57 export names of a host library, and so of WinFMP.dll, in the host's
 * entry order (the order in which this library binds them), as an X-macro:
 * X(fmp_getversion) X(fmp_getinterfaceversion) ... X(fmp_CoCreateInstance).
 * A program that checks whether a library offers the host's whole boundary
 * expands it into a table of names:
 *     #define NAME(name) #name,
 *     static const char* const names[] = {WINFMP_HOST_LIBRARY_NAMES(NAME)};
 */
#define WINFMP_HOST_LIBRARY_NAMES(X)                                                      \
    X(fmp_getversion) X(fmp_getinterfaceversion) X(fmp_init) X(fmp_load) X(fmp_load2)     \
    X(fmp_start) X(fmp_stop) X(fmp_getpcmdata) X(fmp_maskon) X(fmp_maskoff)                \
    X(fmp_loadrhythmsample) X(fmp_setpcmdir) X(fmp_setpcmrate) X(fmp_setppzrate)           \
    X(fmp_fadeout) X(fmp_fadeout2) X(fmp_setfmcalc55k) X(fmp_setppzinterpolation)          \
    X(fmp_setadpcmppz8emulate) X(fmp_getcomment) X(fmp_getcomment2) X(fmp_getcomment3)    \
    X(fmp_fgetcomment) X(fmp_fgetcomment2) X(fmp_fgetcomment3)                             \
    X(fmp_getdefinedpcmfilename) X(fmp_getdefinedppzfilename)                              \
    X(fmp_fgetdefinedpcmfilename) X(fmp_fgetdefinedppzfilename) X(fmp_getmusicfilename)    \
    X(fmp_getpcmfilename) X(fmp_getppzfilename) X(fmp_setfmvoldown) X(fmp_setssgvoldown)   \
    X(fmp_setrhythmvoldown) X(fmp_setadpcmvoldown) X(fmp_setppzvoldown)                    \
    X(fmp_getfmvoldown) X(fmp_getssgvoldown) X(fmp_getrhythmvoldown)                       \
    X(fmp_getadpcmvoldown) X(fmp_getppzvoldown) X(fmp_setpos) X(fmp_setpos2) X(fmp_getpos) \
    X(fmp_getpos2) X(fmp_getlength) X(fmp_getlength2) X(fmp_getloopcount)                  \
    X(fmp_setfmwait) X(fmp_setssgwait) X(fmp_setrhythmwait) X(fmp_setadpcmwait)            \
    X(fmp_getsyncscnt) X(fmp_getlastsyncexttime) X(fmp_getworks) X(fmp_CoCreateInstance)

#ifdef __cplusplus
extern "C" {
#endif

/* Each export with its pointer type for GetProcAddress: fmp_load and
 * WinfmpProc_fmp_load, and so on (in C++ decltype(&fmp_load) is the same). */
#define WINFMP_DECLARE_EXPORT(name, Result, params) \
    Result WINFMP_STDCALL name params;              \
    typedef Result(WINFMP_STDCALL* WinfmpProc_##name) params;

/* The 51 that call the process-wide object's operation of the same name,
 * and fmp_init, which calls the host library's fmp_init first. */
#define WINFMP_DECLARE_HOST_EXPORT_Exported(name, Result, params) WINFMP_DECLARE_EXPORT(fmp_##name, Result, params)
#define WINFMP_DECLARE_HOST_EXPORT_Init(name, Result, params) WINFMP_DECLARE_EXPORT(fmp_##name, Result, params)
#define WINFMP_DECLARE_HOST_EXPORT_NotExported(name, Result, params)
#define WINFMP_DECLARE_HOST_EXPORT(name, Result, params, args, role, exported) \
    WINFMP_DECLARE_HOST_EXPORT_##exported(name, Result, params)
WINFMP_HOST_OPERATIONS(WINFMP_DECLARE_HOST_EXPORT)

/* A new driver object of its own, with a reference for the caller: whatever
 * iid names, *out receives the primary interface. */
WINFMP_DECLARE_EXPORT(fmp_CoCreateInstance, int32_t,
                      (const WinfmpGuid* clsid, void* outer, uint32_t context, const WinfmpGuid* iid, void** out))

/* These four go straight to the host library, arguments and result
 * untouched. fmp_getinterfaceversion takes no argument. */
WINFMP_DECLARE_EXPORT(fmp_getinterfaceversion, int32_t, (void))

/* fmp_getversion, fmp_getlength and fmp_getlength2 take the host library's
 * own argument lists, which this library passes on without knowing them.
 * They are opaque entry points here: a pointer to one cannot be called as it
 * stands, and a player that calls one converts it to the host's own function
 * type first (a stdcall call with the wrong argument list unbalances the
 * stack). A player that wants a song's length can play it silently until
 * fmp_getloopcount moves, as fmpplay does. */
typedef struct WinfmpOpaqueEntry WinfmpOpaqueEntry; /* never defined */
typedef WinfmpOpaqueEntry* WinfmpProc_fmp_getversion;
typedef WinfmpOpaqueEntry* WinfmpProc_fmp_getlength;
typedef WinfmpOpaqueEntry* WinfmpProc_fmp_getlength2;
/* A host library that defines these three itself, with its own lists,
 * defines WINFMP_HOST_LIBRARY before including this header. */
#ifndef WINFMP_HOST_LIBRARY
extern WinfmpOpaqueEntry fmp_getversion;
extern WinfmpOpaqueEntry fmp_getlength;
extern WinfmpOpaqueEntry fmp_getlength2;
#endif

#undef WINFMP_DECLARE_HOST_EXPORT
#undef WINFMP_DECLARE_HOST_EXPORT_NotExported
#undef WINFMP_DECLARE_HOST_EXPORT_Init
#undef WINFMP_DECLARE_HOST_EXPORT_Exported
#undef WINFMP_DECLARE_EXPORT

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* WINFMP_WINFMP_H */
