// The control exports of WinFMP_Org.dll, the substitute host library: besides
// the host's 57 fmp_ functions it exports these plain C functions, through
// which a test configures the host and reads what it was asked. Only plain
// values cross: the DLL and its caller each have their own static runtime.
//
// Configuration is a template that every host object made by the factory
// starts from; a setter also applies at once to the most recently created
// object, if it is still alive. Observation is of that object, or of the
// library's plain functions.
#pragma once

#include <cstdint>

#include "host/host_library.h"

// One call that the substitute host saw (the log keeps the first 2^20 calls
// since it was last cleared; later ones are counted in sequence but not kept).
// sequence orders calls of objects and
// of the plain functions against each other.
struct SubHostCall {
    int32_t sequence;
    int32_t op;        // object calls: the operation's slot after Release (0 = init);
                       // plain functions: the index in kHostLibraryNames
    int32_t argCount;  // at most 5 are kept
    uint32_t args[5];
};

// Called at every tick of a host object, after its counter moved and before
// the frame is written: the place for a test to change the work area.
typedef void (*SubHostTickHook)(uint8_t* work, int32_t size, int64_t frame, void* context);

// The 57 functions of the host library, in binding order: the one list that
// the product binds by.
inline constexpr const auto& kHostLibraryNames = winfmp::kHostEntryNames;
inline constexpr int32_t kHostLibraryNameCount = winfmp::kHostEntryCount;

// The argument lists that this host gives the four functions that a wrapper
// passes straight through (the real host's are its own):
//   int32_t fmp_getversion()
//   int32_t fmp_getinterfaceversion()
//   int32_t fmp_getlength(const char* fileName, int32_t* length, int32_t* loopLength)
//   int32_t fmp_getlength2(const uint8_t* data, int32_t size, int32_t* length, int32_t* loopLength)
// Each logs its call and gives the configured result; the two getlength
// functions write the configured length and loop length where pointed.

// A program that cannot call the controls (one that only loads WinFMP.dll,
// such as fmpplay) can set the template from the environment instead, read
// once when the library is attached, each variable applied as its setter
// would apply it:
//   WINFMP_ORG_TICK_PERIOD=N           subhost_set_tick_period
//   WINFMP_ORG_TICK_FRAMES=F,F,...     subhost_set_tick_frames
//   WINFMP_ORG_WORK_IMAGE=PATH         subhost_set_work_image with the file's bytes
//   WINFMP_ORG_TICK_IMAGES=F=PATH;...  a tick hook: at the tick in frame F the
//                                      work area becomes the file's bytes
//   WINFMP_ORG_PPZ_NAME=NAME           subhost_set_defined_ppz_name
//   WINFMP_ORG_LENGTH=LENGTH,LOOP      subhost_set_length
//   WINFMP_ORG_FRAME_VALUE=LEFT,RIGHT  subhost_set_frame_value
//   WINFMP_ORG_LOAD2_RESULT=N          subhost_set_load2_result
//   WINFMP_ORG_INIT_RESULT=N           subhost_set_init_result
//   WINFMP_ORG_LOOP_FRAMES=N           subhost_set_loop_frames
//   WINFMP_ORG_LOG_FRAME_CALLS=0|1     subhost_set_log_frame_calls (0 for long
//                                      renders: the log keeps every call)
//   WINFMP_ORG_LOG_CALLS=0|1           subhost_set_log_calls (0: nothing logged,
//                                      nothing allocated while rendering)
// A value that does not parse is ignored. One more, read by the library
// itself:
//   WINFMP_ORG_CALL_FILE=PATH          every call that reaches the library
//                                      (plain functions, and each object's
//                                      operations with QueryInterface, AddRef
//                                      and Release) appended to the file as a
//                                      line when it happens: "NAME ARGS" or
//                                      "object N NAME ARGS", arguments in hex

// X(result, name, parameters)
#define WINFMP_ORG_CONTROLS(X)                                                             \
    /* Everything back to the defaults: interface version 10, factory result 0, init   */ \
    /* true, load2 0, no PPZ name, zeroed work area, no ticks, frames (0, 0), every    */ \
    /* other result 0; the call log emptied. Live objects keep their settings.         */ \
    X(void, subhost_reset, ())                                                             \
    X(void, subhost_set_interface_version, (int32_t version))                              \
    /* Negative: the factory fails with it and creates nothing; else it is the result. */ \
    X(void, subhost_set_factory_result, (int32_t result))                                  \
    /* index 0: fmp_getversion, 1: fmp_getlength, 2: fmp_getlength2. */                    \
    X(void, subhost_set_library_result, (int32_t index, int32_t result))                   \
    X(void, subhost_set_length, (int32_t length, int32_t loopLength))                      \
    X(void, subhost_set_init_result, (int32_t result))                                     \
    X(void, subhost_set_load2_result, (int32_t result))                                    \
    X(void, subhost_set_defined_ppz_name, (const char* name))                              \
    X(void, subhost_set_defined_ppz_result, (int32_t result))                              \
    /* The result of any operation that has no behaviour of its own. */                    \
    X(void, subhost_set_result, (int32_t op, uint32_t result))                             \
    /* The whole work area: size bytes copied in, the rest zeroed. */                      \
    X(void, subhost_set_work_image, (const uint8_t* bytes, int32_t size))                  \
    X(void, subhost_set_work_present, (int32_t present))                                   \
    /* Tick at these frame indices (counted per object over all its getpcmdata calls),  */ \
    /* and/or every period frames from frame 0 on (period 0: off).                      */ \
    X(void, subhost_set_tick_frames, (const int64_t* frames, int32_t count))               \
    X(void, subhost_set_tick_period, (int32_t period))                                     \
    X(void, subhost_set_tick_hook, (SubHostTickHook hook, void* context))                  \
    X(void, subhost_set_frame_value, (int16_t left, int16_t right))                        \
    /* Whether getpcmdata calls of one frame are logged (default on). */                   \
    X(void, subhost_set_log_frame_calls, (int32_t log))                                    \
    /* Whether the objects' calls are logged at all (default on). Off, rendering        */ \
    /* allocates nothing: the log grows its storage as it goes (figures of the audio    */ \
    /* path need it off).                                                               */ \
    X(void, subhost_set_log_calls, (int32_t log))                                          \
    /* Observation of the most recently created object (0 / none when it is gone). */      \
    X(void*, subhost_latest_object, ())                                                    \
    X(int32_t, subhost_latest_ref_count, ())                                               \
    X(uint8_t*, subhost_latest_work_area, ())                                              \
    X(int64_t, subhost_latest_frames_rendered, ())                                         \
    /* The song bytes its last load2 got; gives their count, copies at most capacity. */   \
    X(int32_t, subhost_latest_song, (uint8_t* bytes, int32_t capacity))                    \
    X(int32_t, subhost_latest_call_count, ())                                              \
    X(int32_t, subhost_latest_call, (int32_t index, SubHostCall* call))                    \
    X(int32_t, subhost_latest_count_of, (int32_t op))                                      \
    /* Calls of the plain fmp_ functions. */                                               \
    X(int32_t, subhost_library_call_count, ())                                             \
    X(int32_t, subhost_library_call, (int32_t index, SubHostCall* call))                   \
    X(void, subhost_clear_calls, ())                                                       \
    /* What the factory was last given (the identifiers copied, 16 bytes each). */         \
    X(void, subhost_last_factory_ids, (uint8_t* clsid, uint8_t* iid))                      \
    X(int32_t, subhost_objects_created, ())                                                \
    X(int32_t, subhost_live_objects, ())                                                   \
    /* What a playing song's drivers acknowledged (records 3-5): 12 values, newNote set, */ \
    /* newNote cleared, loop points set, loop points cleared, three each.               */ \
    X(void, subhost_latest_song_acks, (int32_t* values))                                   \
    /* getloopcount gives the frames rendered so far divided by frames (0: its result). */ \
    X(void, subhost_set_loop_frames, (int32_t frames))                                     \
    /* The latest object only: getworks hands out count copies of the work area in   */ \
    /* turn, a different address at each call (0: the one area, as by default).      */ \
    X(void, subhost_set_work_rotation, (int32_t count))
