// WinFMP_Org.dll: the substitute host library. It exports the host's 57 fmp_
// functions (stdcall, plain names through winfmp_org.def) and the control
// functions of winfmp_org.h. Its factory makes a new host object around the
// substitute host core on every call; the plain functions of the driver's
// operations go to one library-wide core object of their own.
//
// Each factory object is a thin counted shell around a SubstituteHost: the
// shell logs every call with a sequence number shared with the plain
// functions, and knows when it is destroyed, so that tests can count live
// objects across the DLL boundary.
#include "substitute_host/winfmp_org.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/files.h"
#include "song/song_image.h"
#include "extension/host_work.h"
#include "platform/file.h"
#include "substitute_host/substitute_host.h"

using winfmp::Guid;
using winfmp::HostDriver;
using winfmp::HostValue;
using winfmp::StereoFrame16;
using winfmp::substitute::HostOp;
using winfmp::substitute::kHostOpCount;
using winfmp::substitute::SubstituteHost;

extern "C" {
#define WINFMP_ORG_DECLARE(Result, name, params) Result name params;
WINFMP_ORG_CONTROLS(WINFMP_ORG_DECLARE)
#undef WINFMP_ORG_DECLARE
}

namespace {

constexpr int32_t kWorkSize = winfmp::host_work_layout::size;

// The log across the boundary keeps 32-bit words, the width of every
// argument on Win32.
template <typename T>
uint32_t ToWord(T value) {
    return static_cast<uint32_t>(winfmp::substitute::ToValue(value));
}

int32_t LibraryIndex(const char* name) {
    for (int32_t i = 0; i < kHostLibraryNameCount; ++i) {
        if (std::strcmp(kHostLibraryNames[i], name) == 0) return i;
    }
    return -1;
}

// What a new factory object starts from.
struct Config {
    int32_t interfaceVersion = 10;
    int32_t factoryResult = 0;
    int32_t libraryResults[3] = {0, 0, 0};  // getversion, getlength, getlength2
    int32_t length = 0;
    int32_t loopLength = 0;
    bool initResult = true;
    int32_t load2Result = 0;
    std::string ppzName;
    int32_t ppzResult = 0;
    HostValue results[kHostOpCount] = {};
    bool resultSet[kHostOpCount] = {};  // only these answer as set (see SubstituteHost)
    std::vector<uint8_t> image = std::vector<uint8_t>(kWorkSize, 0);
    bool workPresent = true;
    std::vector<int64_t> tickFrames;
    int32_t tickPeriod = 0;
    SubHostTickHook hook = nullptr;
    void* hookContext = nullptr;
    int16_t left = 0;
    int16_t right = 0;
    bool logFrameCalls = true;
    bool logCalls = true;
    int32_t loopFrames = 0;
};

struct LoggedCall {
    int32_t object;  // 0: a plain function; else the factory object's number
    SubHostCall call;
};

class HostObject;

// All state of the library, under one lock. The lock is never held while a
// host core runs, so tick hooks may call the control functions.
struct Library {
    std::mutex mutex;
    Config config;
    std::vector<LoggedCall> calls;
    int32_t sequence = 0;
    HostObject* latest = nullptr;
    int32_t latestNumber = 0;
    int32_t created = 0;
    std::atomic<int32_t> live{0};
    uint8_t factoryClsid[16] = {};
    uint8_t factoryIid[16] = {};
};

Library& Lib() {
    static Library library;
    return library;
}

// The log keeps this many calls and lets later ones go (their sequence
// numbers are still taken): with per-frame calls logged, a long render would
// otherwise grow it without bound (one entry per frame) until the process
// runs out of memory.
constexpr size_t kMaxLoggedCalls = size_t{1} << 20;

// WINFMP_ORG_CALL_FILE (see winfmp_org.h): every call that reaches the
// library, one line each, appended and flushed as it happens, so that what a
// process did up to its very end can be read after it has gone.
std::FILE* CallFile() {
    static std::FILE* const file = [] {
        const char* path = std::getenv("WINFMP_ORG_CALL_FILE");
        return path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
    }();
    return file;
}

// Called with the library's lock held, which orders the lines.
void WriteCallLine(int32_t object, const char* name, std::initializer_list<uint32_t> args) {
    std::FILE* file = CallFile();
    if (file == nullptr) return;
    if (object != 0) std::fprintf(file, "object %d ", static_cast<int>(object));
    std::fputs(name, file);
    for (uint32_t v : args) std::fprintf(file, " %08X", static_cast<unsigned>(v));
    std::fputc('\n', file);
    std::fflush(file);
}

void Log(int32_t object, int32_t op, std::initializer_list<uint32_t> args) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    if (CallFile() != nullptr) {
        const char* name = object != 0 ? winfmp::substitute::HostOpName(static_cast<HostOp>(op))
                           : op >= 0 && op < kHostLibraryNameCount ? kHostLibraryNames[op]
                                                                   : "?";
        WriteCallLine(object, name, args);
    }
    LoggedCall entry{object, SubHostCall{++lib.sequence, op, 0, {}}};
    if (lib.calls.size() >= kMaxLoggedCalls) return;
    for (uint32_t v : args) {
        if (entry.call.argCount < 5) entry.call.args[entry.call.argCount] = v;
        ++entry.call.argCount;
    }
    entry.call.argCount = std::min(entry.call.argCount, 5);
    lib.calls.push_back(entry);
}

void WriteImage(SubstituteHost& host, const std::vector<uint8_t>& image) {
    std::memset(host.WorkArea(), 0, static_cast<size_t>(host.WorkSize()));
    std::memcpy(host.WorkArea(), image.data(),
                std::min(image.size(), static_cast<size_t>(host.WorkSize())));
}

std::function<void(SubstituteHost&, int64_t)> HookOf(SubHostTickHook hook, void* context) {
    if (hook == nullptr) return {};
    return [hook, context](SubstituteHost& host, int64_t frame) {
        hook(host.WorkArea(), host.WorkSize(), frame, context);
    };
}

void Apply(const Config& c, SubstituteHost& host) {
    host.SetInitResult(c.initResult);
    host.SetLoad2Result(c.load2Result);
    host.SetDefinedPpzName(c.ppzName);
    host.SetDefinedPpzResult(c.ppzResult);
    for (int32_t op = 0; op < kHostOpCount; ++op) {
        if (c.resultSet[op]) host.SetResult(static_cast<HostOp>(op), c.results[op]);
    }
    WriteImage(host, c.image);
    host.SetWorkPresent(c.workPresent);
    host.SetTickFrames(c.tickFrames);
    host.SetTickPeriod(c.tickPeriod);
    host.SetTickHook(HookOf(c.hook, c.hookContext));
    host.SetFrameValue(c.left, c.right);
    host.SetLogCalls(false);  // the shell keeps the log
}

// A factory object: counted here, the work done by the core.
class HostObject final : public HostDriver {
public:
    HostObject(SubstituteHost* core, int32_t number) : core_(core), number_(number) {}
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) override {
        CountingCall("QueryInterface");
        if (iid == nullptr || out == nullptr) return winfmp::kResultPointer;
        if (*iid == winfmp::kHostDriverId) {
            AddRef();
            *out = static_cast<HostDriver*>(this);
            return winfmp::kResultOk;
        }
        *out = nullptr;
        return winfmp::kResultNoInterface;
    }
    uint32_t WINFMP_STDCALL AddRef() override {
        CountingCall("AddRef");
        return static_cast<uint32_t>(count_.fetch_add(1) + 1);
    }
    uint32_t WINFMP_STDCALL Release() override {
        CountingCall("Release");
        const int32_t count = count_.fetch_sub(1) - 1;
        if (count == 0) delete this;
        return static_cast<uint32_t>(count);
    }

#define WINFMP_ORG_OPERATION(name, Result, params, args, role, exported)                   \
    Result WINFMP_STDCALL name params override {                                            \
        auto log = [this](auto... values) { Record(HostOp::name, {ToWord(values)...}); };  \
        log args;                                                                           \
        Prepare(HostOp::name);                                                              \
        return core_->name args;                                                            \
    }
    WINFMP_HOST_OPERATIONS(WINFMP_ORG_OPERATION)
#undef WINFMP_ORG_OPERATION

    SubstituteHost& Core() { return *core_; }
    void SetLoopFrames(int32_t frames) { loopFrames_.store(frames); }
    int32_t Count() const { return count_.load(); }

private:
    ~HostObject() {
        Library& lib = Lib();
        {
            std::lock_guard<std::mutex> guard(lib.mutex);
            if (lib.latest == this) lib.latest = nullptr;
        }
        core_->Release();
        lib.live.fetch_sub(1);
    }

    // The three counting calls go to the call file only: the in-memory log
    // keeps the operations after them.
    void CountingCall(const char* name) const {
        if (CallFile() == nullptr) return;
        std::lock_guard<std::mutex> guard(Lib().mutex);
        WriteCallLine(number_, name, {});
    }

    void Record(HostOp op, std::initializer_list<uint32_t> args) {
        {
            Library& lib = Lib();
            std::lock_guard<std::mutex> guard(lib.mutex);
            if (!lib.config.logCalls) return;
            if (op == HostOp::getpcmdata && args.size() == 2 && *(args.begin() + 1) == 1 &&
                !lib.config.logFrameCalls) {
                return;
            }
        }
        Log(number_, static_cast<int32_t>(op), args);
    }

    // A loop count that follows the frames rendered, when asked for.
    void Prepare(HostOp op) {
        const int32_t frames = loopFrames_.load();
        if (op == HostOp::getloopcount && frames > 0) {
            core_->SetResult(op, static_cast<HostValue>(core_->FramesRendered() / frames));
        }
    }

    SubstituteHost* core_;
    std::atomic<int32_t> loopFrames_{0};
    const int32_t number_;
    std::atomic<int32_t> count_{1};
};

// The core object behind the plain functions of the driver's operations.
struct LibraryCore {
    SubstituteHost* host = new SubstituteHost();
    ~LibraryCore() { host->Release(); }
};

SubstituteHost& PlainHost() {
    static LibraryCore core;
    return *core.host;
}

// A setter: change the template, then make the same change in the latest
// object if it is alive (only that change: its work area and the rest stay).
template <typename Change, typename Update>
void Configure(Change&& change, Update&& update) {
    Library& lib = Lib();
    HostObject* latest;
    {
        std::lock_guard<std::mutex> guard(lib.mutex);
        change(lib.config);
        latest = lib.latest;
    }
    if (latest != nullptr) update(latest->Core());
}

// A setter of a value that only the library functions read.
template <typename Change>
void ConfigureLibrary(Change&& change) {
    Configure(std::forward<Change>(change), [](SubstituteHost&) {});
}

// The latest object's calls, in order.
std::vector<SubHostCall> LatestCalls() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    std::vector<SubHostCall> out;
    for (const LoggedCall& c : lib.calls) {
        if (c.object != 0 && c.object == lib.latestNumber) out.push_back(c.call);
    }
    return out;
}

std::vector<SubHostCall> LibraryCalls() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    std::vector<SubHostCall> out;
    for (const LoggedCall& c : lib.calls) {
        if (c.object == 0) out.push_back(c.call);
    }
    return out;
}

template <typename F>
auto WithLatest(F&& use) {
    Library& lib = Lib();
    HostObject* latest;
    {
        std::lock_guard<std::mutex> guard(lib.mutex);
        latest = lib.latest;
    }
    return use(latest);
}

void PlainLog(const char* name, std::initializer_list<uint32_t> args) {
    Log(0, LibraryIndex(name), args);
}

// The lengths of a compiled song image, in milliseconds; false for anything
// else (the configured answer then stands).
bool SongLength(const uint8_t* data, size_t size, int32_t* length, int32_t* loopLength) {
    if (!winfmp::tools::LooksLikeSongImage(data, size)) return false;
    std::string error;
    const std::optional<winfmp::tools::SongImage> song = winfmp::tools::ReadSongImage(data, size, error);
    if (!song) return false;
    int32_t total = 0;
    int32_t loop = 0;
    winfmp::tools::SongSequencer::MeasureLength(*song, total, loop);
    if (length != nullptr) *length = total;
    if (loopLength != nullptr) *loopLength = loop;
    return true;
}

}  // namespace

// ---- The host library's 57 functions ----

extern "C" {

int32_t WINFMP_STDCALL fmp_getversion() {
    PlainLog("fmp_getversion", {});
    std::lock_guard<std::mutex> guard(Lib().mutex);
    return Lib().config.libraryResults[0];
}

int32_t WINFMP_STDCALL fmp_getinterfaceversion() {
    PlainLog("fmp_getinterfaceversion", {});
    std::lock_guard<std::mutex> guard(Lib().mutex);
    return Lib().config.interfaceVersion;
}

int32_t WINFMP_STDCALL fmp_getlength(const char* fileName, int32_t* length, int32_t* loopLength) {
    PlainLog("fmp_getlength", {ToWord(fileName), ToWord(length), ToWord(loopLength)});
    if (fileName != nullptr) {
        // The name is in the system's code page, as a host is given it.
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t size = 0;
        if (winfmp::platform::ReadWholeFile(fileName, bytes, size) && SongLength(bytes.get(), size, length, loopLength)) {
            return 0;
        }
    }
    std::lock_guard<std::mutex> guard(Lib().mutex);
    const Config& c = Lib().config;
    if (length != nullptr) *length = c.length;
    if (loopLength != nullptr) *loopLength = c.loopLength;
    return c.libraryResults[1];
}

int32_t WINFMP_STDCALL fmp_getlength2(const uint8_t* data, int32_t size, int32_t* length,
                                      int32_t* loopLength) {
    PlainLog("fmp_getlength2", {ToWord(data), ToWord(size), ToWord(length), ToWord(loopLength)});
    if (data != nullptr && size > 0 && SongLength(data, static_cast<size_t>(size), length, loopLength)) return 0;
    std::lock_guard<std::mutex> guard(Lib().mutex);
    const Config& c = Lib().config;
    if (length != nullptr) *length = c.length;
    if (loopLength != nullptr) *loopLength = c.loopLength;
    return c.libraryResults[2];
}

int32_t WINFMP_STDCALL fmp_CoCreateInstance(const Guid* clsid, void* outer, uint32_t context,
                                            const Guid* iid, void** out) {
    PlainLog("fmp_CoCreateInstance",
             {ToWord(clsid), ToWord(outer), ToWord(context), ToWord(iid), ToWord(out)});
    Library& lib = Lib();
    Config config;
    {
        std::lock_guard<std::mutex> guard(lib.mutex);
        if (clsid != nullptr) std::memcpy(lib.factoryClsid, clsid, sizeof lib.factoryClsid);
        if (iid != nullptr) std::memcpy(lib.factoryIid, iid, sizeof lib.factoryIid);
        config = lib.config;
    }
    if (out == nullptr) return winfmp::kResultPointer;
    if (config.factoryResult < 0) {
        *out = nullptr;
        return config.factoryResult;
    }
    auto* core = new SubstituteHost();
    Apply(config, *core);
    // A song's acknowledgements, for tests that run a player in its own process.
    if (const char* log = std::getenv("WINFMP_ORG_SONG_LOG")) core->SetSongLog(log);
    HostObject* object;
    {
        std::lock_guard<std::mutex> guard(lib.mutex);
        object = new HostObject(core, ++lib.created);
        object->SetLoopFrames(config.loopFrames);
        lib.latest = object;
        lib.latestNumber = lib.created;
        lib.live.fetch_add(1);
    }
    *out = static_cast<HostDriver*>(object);
    return config.factoryResult;
}

// The driver's operations as plain functions, each on the library's own core.
#define WINFMP_ORG_PLAIN_Exported(name, Result, params, args)                            \
    Result WINFMP_STDCALL fmp_##name params {                                             \
        auto log = [](auto... values) { PlainLog("fmp_" #name, {ToWord(values)...}); };  \
        log args;                                                                         \
        return PlainHost().name args;                                                     \
    }
#define WINFMP_ORG_PLAIN_Init(name, Result, params, args) WINFMP_ORG_PLAIN_Exported(name, Result, params, args)
#define WINFMP_ORG_PLAIN_NotExported(name, Result, params, args)
#define WINFMP_ORG_PLAIN(name, Result, params, args, role, exported) \
    WINFMP_ORG_PLAIN_##exported(name, Result, params, args)
WINFMP_HOST_OPERATIONS(WINFMP_ORG_PLAIN)
#undef WINFMP_ORG_PLAIN
#undef WINFMP_ORG_PLAIN_NotExported
#undef WINFMP_ORG_PLAIN_Init
#undef WINFMP_ORG_PLAIN_Exported

// ---- Control functions ----

void subhost_reset() {
    // Live objects keep their settings: only the template starts afresh.
    ConfigureLibrary([](Config& c) { c = Config{}; });
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    lib.calls.clear();
}

void subhost_set_interface_version(int32_t version) {
    ConfigureLibrary([&](Config& c) { c.interfaceVersion = version; });
}
void subhost_set_factory_result(int32_t result) {
    ConfigureLibrary([&](Config& c) { c.factoryResult = result; });
}
void subhost_set_library_result(int32_t index, int32_t result) {
    ConfigureLibrary([&](Config& c) {
        if (index >= 0 && index < 3) c.libraryResults[index] = result;
    });
}
void subhost_set_length(int32_t length, int32_t loopLength) {
    ConfigureLibrary([&](Config& c) {
        c.length = length;
        c.loopLength = loopLength;
    });
}
void subhost_set_init_result(int32_t result) {
    Configure([&](Config& c) { c.initResult = result != 0; },
              [&](SubstituteHost& h) { h.SetInitResult(result != 0); });
}
void subhost_set_load2_result(int32_t result) {
    Configure([&](Config& c) { c.load2Result = result; },
              [&](SubstituteHost& h) { h.SetLoad2Result(result); });
}
void subhost_set_defined_ppz_name(const char* name) {
    const std::string copy = name != nullptr ? name : "";
    Configure([&](Config& c) { c.ppzName = copy; },
              [&](SubstituteHost& h) { h.SetDefinedPpzName(copy); });
}
void subhost_set_defined_ppz_result(int32_t result) {
    Configure([&](Config& c) { c.ppzResult = result; },
              [&](SubstituteHost& h) { h.SetDefinedPpzResult(result); });
}
void subhost_set_result(int32_t op, uint32_t result) {
    if (op < 0 || op >= kHostOpCount) return;
    Configure(
        [&](Config& c) {
            c.results[op] = result;
            c.resultSet[op] = true;
        },
              [&](SubstituteHost& h) { h.SetResult(static_cast<HostOp>(op), result); });
}
void subhost_set_work_image(const uint8_t* bytes, int32_t size) {
    std::vector<uint8_t> image(kWorkSize, 0);
    if (bytes != nullptr && size > 0) {
        std::memcpy(image.data(), bytes, std::min<size_t>(static_cast<size_t>(size), image.size()));
    }
    Configure([&](Config& c) { c.image = image; }, [&](SubstituteHost& h) { WriteImage(h, image); });
}
void subhost_set_work_present(int32_t present) {
    Configure([&](Config& c) { c.workPresent = present != 0; },
              [&](SubstituteHost& h) { h.SetWorkPresent(present != 0); });
}
void subhost_set_tick_frames(const int64_t* frames, int32_t count) {
    std::vector<int64_t> list;
    if (frames != nullptr && count > 0) list.assign(frames, frames + count);
    Configure([&](Config& c) { c.tickFrames = list; }, [&](SubstituteHost& h) { h.SetTickFrames(list); });
}
void subhost_set_tick_period(int32_t period) {
    Configure([&](Config& c) { c.tickPeriod = period; },
              [&](SubstituteHost& h) { h.SetTickPeriod(period); });
}
void subhost_set_tick_hook(SubHostTickHook hook, void* context) {
    Configure(
        [&](Config& c) {
            c.hook = hook;
            c.hookContext = context;
        },
        [&](SubstituteHost& h) { h.SetTickHook(HookOf(hook, context)); });
}
void subhost_set_frame_value(int16_t left, int16_t right) {
    Configure(
        [&](Config& c) {
            c.left = left;
            c.right = right;
        },
        [&](SubstituteHost& h) { h.SetFrameValue(left, right); });
}
void subhost_set_log_calls(int32_t log) {
    ConfigureLibrary([&](Config& c) { c.logCalls = log != 0; });
}

void subhost_set_log_frame_calls(int32_t log) {
    // The shell reads this from the template at every call.
    ConfigureLibrary([&](Config& c) { c.logFrameCalls = log != 0; });
}

void* subhost_latest_object() {
    return WithLatest([](HostObject* o) -> void* { return o != nullptr ? static_cast<HostDriver*>(o) : nullptr; });
}
int32_t subhost_latest_ref_count() {
    return WithLatest([](HostObject* o) { return o != nullptr ? o->Count() : 0; });
}
uint8_t* subhost_latest_work_area() {
    return WithLatest([](HostObject* o) -> uint8_t* { return o != nullptr ? o->Core().WorkArea() : nullptr; });
}
int64_t subhost_latest_frames_rendered() {
    return WithLatest([](HostObject* o) -> int64_t { return o != nullptr ? o->Core().FramesRendered() : 0; });
}
int32_t subhost_latest_song(uint8_t* bytes, int32_t capacity) {
    return WithLatest([&](HostObject* o) -> int32_t {
        if (o == nullptr) return 0;
        const std::vector<uint8_t> song = o->Core().LastSong();
        if (bytes != nullptr && capacity > 0) {
            std::memcpy(bytes, song.data(), std::min<size_t>(song.size(), static_cast<size_t>(capacity)));
        }
        return static_cast<int32_t>(song.size());
    });
}

int32_t subhost_latest_call_count() { return static_cast<int32_t>(LatestCalls().size()); }
int32_t subhost_latest_call(int32_t index, SubHostCall* call) {
    const std::vector<SubHostCall> calls = LatestCalls();
    if (index < 0 || index >= static_cast<int32_t>(calls.size()) || call == nullptr) return 0;
    *call = calls[static_cast<size_t>(index)];
    return 1;
}
int32_t subhost_latest_count_of(int32_t op) {
    const std::vector<SubHostCall> calls = LatestCalls();
    return static_cast<int32_t>(
        std::count_if(calls.begin(), calls.end(), [op](const SubHostCall& c) { return c.op == op; }));
}
int32_t subhost_library_call_count() { return static_cast<int32_t>(LibraryCalls().size()); }
int32_t subhost_library_call(int32_t index, SubHostCall* call) {
    const std::vector<SubHostCall> calls = LibraryCalls();
    if (index < 0 || index >= static_cast<int32_t>(calls.size()) || call == nullptr) return 0;
    *call = calls[static_cast<size_t>(index)];
    return 1;
}
void subhost_clear_calls() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    lib.calls.clear();
}
void subhost_last_factory_ids(uint8_t* clsid, uint8_t* iid) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    if (clsid != nullptr) std::memcpy(clsid, lib.factoryClsid, sizeof lib.factoryClsid);
    if (iid != nullptr) std::memcpy(iid, lib.factoryIid, sizeof lib.factoryIid);
}
int32_t subhost_objects_created() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    return lib.created;
}
int32_t subhost_live_objects() { return Lib().live.load(); }
void subhost_set_work_rotation(int32_t count) {
    Configure([](Config&) {}, [&](SubstituteHost& h) { h.SetWorkRotation(count); });
}

void subhost_latest_song_acks(int32_t* values) {
    if (values == nullptr) return;
    WithLatest([&](HostObject* o) {
        const winfmp::tools::SongAcknowledgements k =
            o != nullptr ? o->Core().SongAcks() : winfmp::tools::SongAcknowledgements{};
        for (size_t i = 0; i < 3; ++i) {
            values[i] = k.newNoteSet[i];
            values[3 + i] = k.newNoteCleared[i];
            values[6 + i] = k.loopPointsSet[i];
            values[9 + i] = k.loopPointsCleared[i];
        }
        return 0;
    });
}

void subhost_set_loop_frames(int32_t frames) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> guard(lib.mutex);
    lib.config.loopFrames = frames;
    if (lib.latest != nullptr) lib.latest->SetLoopFrames(frames);
}

}  // extern "C"
