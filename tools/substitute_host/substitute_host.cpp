/*
 * Answers the host driver's operations from configured values or from a loaded song. The generated
 * methods turn their arguments into HostValue words and pass them to Call, which takes the mutex,
 * logs the call, and asks SongCall first; what SongCall leaves unhandled gets the configured
 * answer. getpcmdata without a song or with one ends in Render, which goes frame by frame through
 * either the sequencer or the configured tick schedule. The sequencer and the schedule both act on
 * work_, the area behind getworks. load2 has to come before start, stop and the position calls,
 * since it creates the sequencer that they need and drops it again for data that is no song.
 */
#include "substitute_host/substitute_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include "song/song_image.h"
#include "extension/host_work.h"

namespace winfmp::substitute {

namespace {

// The way back from ToValue, so that a single Call serves every signature in the operation list.
// The branches are chosen at compile time because a pointer needs reinterpret_cast and void has
// nothing to convert. A 32-bit result survives the trip: -1 is stored as 0xFFFFFFFF and comes back
// as -1.
template <typename Result>
Result FromValue(HostValue value) {
    if constexpr (std::is_void_v<Result>) {
        static_cast<void>(value);
    } else if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<Result>(value);
    } else if constexpr (std::is_same_v<Result, bool>) {
        return value != 0;
    } else {
        return static_cast<Result>(value);
    }
}

// Built from the same list as HostOp, so a name's index is its enumerator's value.
constexpr const char* kNames[] = {
#define WINFMP_SUBSTITUTE_OP(name, Result, params, args, role, exported) #name,
    WINFMP_HOST_OPERATIONS(WINFMP_SUBSTITUTE_OP)
#undef WINFMP_SUBSTITUTE_OP
};

}  // namespace

// HostOp::count and values outside the enumeration give "?" instead of an index past the table.
const char* HostOpName(HostOp op) {
    const auto index = static_cast<int32_t>(op);
    return index >= 0 && index < kHostOpCount ? kNames[index] : "?";
}

// Code here writes at fixed layout offsets into work_, so it may not be shorter than the layout;
// SetWorkSize keeps the same lower limit.
SubstituteHost::SubstituteHost() : work_(static_cast<size_t>(host_work_layout::size), 0) {}

int32_t WINFMP_STDCALL SubstituteHost::QueryInterface(const Guid* iid, void** out) {
    if (iid == nullptr || out == nullptr) return kResultPointer;
    if (*iid == kHostDriverId) {
        // The pointer handed out carries its own reference, which the caller gives back with
        // Release.
        AddRef();
        *out = static_cast<HostDriver*>(this);
        return kResultOk;
    }
    *out = nullptr;
    return kResultNoInterface;
}

uint32_t WINFMP_STDCALL SubstituteHost::AddRef() {
    return static_cast<uint32_t>(refCount_.fetch_add(1) + 1);
}

uint32_t WINFMP_STDCALL SubstituteHost::Release() {
    // The new count is taken from the subtraction itself. Reading refCount_ again could touch an
    // object that another thread's Release has just deleted.
    const int32_t count = refCount_.fetch_sub(1) - 1;
    // The object must come from new. After this line only the local count may be used, no member.
    if (count == 0) delete this;
    return static_cast<uint32_t>(count);
}

// Every operation: log it with its arguments, then let Call decide.
#define WINFMP_SUBSTITUTE_OP(name, Result, params, args, role, exported)               \
    Result WINFMP_STDCALL SubstituteHost::name params {                                \
        auto call = [this](auto... values) { return Call(HostOp::name, {ToValue(values)...}); }; \
        return FromValue<Result>(call args);                                           \
    }
// Defines one method per list entry. args is a parenthesised list, so "call args" is an ordinary
// call, and the braces keep the values in parameter order for the log and for the indices used in
// Call and SongCall.
WINFMP_HOST_OPERATIONS(WINFMP_SUBSTITUTE_OP)
#undef WINFMP_SUBSTITUTE_OP

HostValue SubstituteHost::Call(HostOp op, std::initializer_list<HostValue> args) {
    // Held during rendering too, tick hook included. The mutex is recursive so that a hook can
    // call the setters and operations of this same host.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HostCall call{op};
    for (HostValue v : args) {
        // Arguments beyond the array's four are dropped; slots that an operation does not fill
        // stay 0.
        if (call.argCount < static_cast<int32_t>(call.args.size())) call.args[call.argCount++] = v;
    }
    // args[1] is the number of frames asked for, so only requests for exactly one frame count as
    // frame calls.
    const bool frameCall = op == HostOp::getpcmdata && call.args[1] == 1;
    if (logCalls_ && (logFrameCalls_ || !frameCall)) calls_.push_back(call);

    bool handled = false;
    // SongCall may have acted even when it leaves handled false: setpcmrate stores the rate there,
    // and load2 drops the old sequencer.
    const HostValue songResult = SongCall(op, call, handled);
    if (handled) return songResult;

    switch (op) {
    case HostOp::init:
        return initResult_ ? 1 : 0;
    case HostOp::load2: {
        const auto* data = reinterpret_cast<const uint8_t*>(call.args[0]);
        const auto size = static_cast<int32_t>(call.args[1]);
        // Reached only for data that does not look like a song image. The bytes are kept for
        // LastSong; null data or a size of 0 or less leaves song_ empty.
        song_.assign(data != nullptr && size > 0 ? data : nullptr,
                     data != nullptr && size > 0 ? data + size : nullptr);
        return static_cast<HostValue>(static_cast<uint32_t>(load2Result_));
    }
    case HostOp::getpcmdata:
        Render(reinterpret_cast<StereoFrame16*>(call.args[0]), static_cast<int32_t>(call.args[1]));
        return 0;
    case HostOp::getworks: {
        if (!workPresent_) return 0;
        if (rotation_.empty()) return reinterpret_cast<HostValue>(work_.data());
        // With three copies the calls hand out 0, 1, 2, 0 and so on. Each is a snapshot: later
        // ticks change work_ only, and a caller's writes into a copy do not come back.
        std::vector<uint8_t>& copy = rotation_[rotationAt_++ % rotation_.size()];
        copy.assign(work_.begin(), work_.end());
        return reinterpret_cast<HostValue>(copy.data());
    }
    case HostOp::fgetdefinedppzfilename: {
        auto* name = reinterpret_cast<char*>(call.args[0]);
        if (name != nullptr) std::memcpy(name, ppzName_.c_str(), ppzName_.size() + 1);
        return static_cast<HostValue>(static_cast<uint32_t>(ppzResult_));
    }
    default:
        return results_[static_cast<size_t>(op)];
    }
}

void SubstituteHost::Render(StereoFrame16* frames, int32_t count) {
    if (sequencer_) {
        // The song's own ticks replace the configured schedule.
        for (int32_t i = 0; i < count; ++i) {
            // Counted with or without a buffer and never reset, so indices run on across calls and
            // songs.
            const int64_t frame = framesRendered_++;
            // AdvanceFrame stands first in the condition because it has to run for every frame,
            // hook or no hook. The hook then sees the work area after the tick and before the
            // sound is made.
            if (sequencer_->AdvanceFrame(work_.data()) && tickHook_) tickHook_(*this, frame);
            const StereoFrame16 out = sequencer_->RenderFrame();
            if (frames != nullptr) frames[i] = out;
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int64_t frame = framesRendered_++;
        // The search needs tickFrames_ sorted, which SetTickFrames sees to.
        const bool listed = std::binary_search(tickFrames_.begin(), tickFrames_.end(), frame);
        // A frame that is both listed and on the period ticks once. With a period of 100 and frame
        // 200 listed, frames 0, 100 and 200 get one tick each.
        if (listed || (tickPeriod_ > 0 && frame % tickPeriod_ == 0)) Tick(frame);
        // Read after the tick, so a SetFrameValue from the hook already shows in this frame.
        if (frames != nullptr) frames[i] = StereoFrame16{frameLeft_, frameRight_};
    }
}

namespace {

// Copies text with its NUL into dest, cut to capacity bytes (0: 256, which
// holds the longest text a song carries).
void CopyText(HostValue dest, HostValue capacity, const std::string& text) {
    auto* out = reinterpret_cast<char*>(dest);
    if (out == nullptr) return;
    // A capacity outside 1 to 0xFFFF counts as 256, so room is at least 1 and room - 1 cannot
    // wrap. A capacity of 16 takes up to 15 characters and the NUL; a capacity of 1 takes the NUL
    // alone.
    size_t room = capacity > 0 && capacity < 0x10000 ? static_cast<size_t>(capacity) : 256;
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// The song in a caller's memory image, for the operations that take one.
std::optional<tools::SongImage> SongAt(HostValue data, HostValue size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const auto n = static_cast<int32_t>(size);
    std::string error;
    // The size is narrowed to a signed number first, so a negative one is refused here. The
    // reader's error text is dropped: callers learn only that there is no song.
    if (bytes == nullptr || n <= 0 || !tools::LooksLikeSongImage(bytes, static_cast<size_t>(n))) return std::nullopt;
    return tools::ReadSongImage(bytes, static_cast<size_t>(n), error);
}

// which is 0 for the title, and 1 or 2 for comments[0] or comments[1]. The reference is into song
// and lasts no longer than it.
const std::string& CommentOf(const tools::SongImage& song, int32_t which) {
    return which == 0 ? song.title : song.comments[static_cast<size_t>(which - 1)];
}

}  // namespace

// The operations that a song changes. handled false: the caller goes on as
// without a song.
HostValue SubstituteHost::SongCall(HostOp op, const HostCall& call, bool& handled) {
    // Handled is the default, so a path that wants Call to answer has to clear the flag before it
    // returns.
    handled = true;
    const auto& a = call.args;
    const bool configured = configured_[static_cast<size_t>(op)];
    // Taken before load2 can replace the sequencer; this stays valid because every path of the
    // load2 case returns without using it.
    const tools::SongImage* song = sequencer_ ? &sequencer_->Song() : nullptr;
    switch (op) {
    case HostOp::load2: {
        const auto* data = reinterpret_cast<const uint8_t*>(a[0]);
        const auto size = static_cast<int32_t>(a[1]);
        if (data == nullptr || size <= 0 || !tools::LooksLikeSongImage(data, static_cast<size_t>(size))) {
            sequencer_.reset();
            handled = false;
            return 0;
        }
        // Stored before the image is read, so LastSong also shows an image that is then refused.
        song_.assign(data, data + size);
        std::string error;
        std::optional<tools::SongImage> image = tools::ReadSongImage(data, static_cast<size_t>(size), error);
        if (!image) {
            // A refused image does not leave the previous song playing.
            sequencer_.reset();
            return static_cast<HostValue>(kSongRefused);
        }
        sequencer_ = std::make_unique<SongSequencer>(std::move(*image));
        // A new sequencer begins at its own default rate, so a rate set before load2 has to be
        // passed on here.
        sequencer_->SetOutputRate(outputRate_);
        return static_cast<HostValue>(static_cast<uint32_t>(load2Result_));
    }
    case HostOp::setpcmrate:
        // A rate out of range keeps the last accepted one: after 48000, a request for 4000 leaves
        // 48000.
        if (static_cast<int32_t>(a[0]) >= 8000 && static_cast<int32_t>(a[0]) <= 192000) {
            outputRate_ = static_cast<int32_t>(a[0]);
        }
        if (sequencer_) sequencer_->SetOutputRate(outputRate_);
        // The return value still comes from the configured results.
        handled = false;
        return 0;
    case HostOp::start:
        // Without a song this break reaches the check below the switch, which hands the call back
        // to Call.
        if (!sequencer_) break;
        sequencer_->Start(work_.data());
        return 0;
    case HostOp::stop:
        if (!sequencer_) break;
        sequencer_->Stop(work_.data());
        WriteSongLog();
        return 0;
    case HostOp::setpcmdir: {
        if (configured) break;
        // One directory per call, added at the end of the list unless it is
        // there already; a null path empties the list. A path that does not
        // fit an entry is refused rather than cut (a cut path names another
        // directory), as is one more than the list holds.
        uint8_t* list = work_.data() + host_work_layout::pcmDirectoriesOffset;
        constexpr auto kLength = static_cast<size_t>(host_work_layout::pcmDirectoryLength);
        const auto* path = reinterpret_cast<const char*>(a[0]);
        if (path == nullptr) {
            std::memset(list, 0, kLength * host_work_layout::pcmDirectoryCount);
            return 1;
        }
        const size_t n = std::strlen(path);
        // n leaves out the NUL, so the longest path that fits has kLength - 1 characters.
        if (n == 0 || n >= kLength) return 0;
        for (int32_t i = 0; i < host_work_layout::pcmDirectoryCount; ++i) {
            char* entry = reinterpret_cast<char*>(list + kLength * static_cast<size_t>(i));
            // Entries fill from the front without gaps, so the first empty one ends the list, and
            // a path already present is met before it. The comparison is by bytes: another
            // spelling of the same directory takes a new entry.
            if (entry[0] == 0) {
                std::memcpy(entry, path, n + 1);
                return 1;
            }
            if (std::strncmp(entry, path, kLength) == 0) return 1;
        }
        return 0;
    }
    case HostOp::getcomment:
    case HostOp::getcomment2:
    case HostOp::getcomment3:
    case HostOp::getdefinedppzfilename:
    case HostOp::getdefinedpcmfilename: {
        // (destination, song image, its size): a song given in memory.
        if (configured) break;
        // Works on the caller's image alone, so no song has to be loaded.
        const std::optional<tools::SongImage> given = SongAt(a[1], a[2]);
        if (!given) break;
        if (op == HostOp::getdefinedppzfilename) {
            CopyText(a[0], 16, given->ppzName);
        } else if (op == HostOp::getdefinedpcmfilename) {
            CopyText(a[0], 0, std::string());
        } else {
            CopyText(a[0], 0, CommentOf(*given, op == HostOp::getcomment ? 0 : (op == HostOp::getcomment2 ? 1 : 2)));
        }
        return 0;
    }
    default:
        break;
    }
    // From here on a loaded song answers, unless SetResult has fixed the operation's value.
    if (configured || song == nullptr) {
        handled = false;
        return 0;
    }
    switch (op) {
    case HostOp::getloopcount: return static_cast<HostValue>(static_cast<uint32_t>(sequencer_->LoopCount()));
    case HostOp::getpos: return static_cast<HostValue>(static_cast<uint32_t>(sequencer_->PositionMs()));
    case HostOp::setpos: sequencer_->Seek(work_.data(), static_cast<int32_t>(a[0])); return 0;
    case HostOp::fadeout: sequencer_->Fadeout(static_cast<int32_t>(a[0])); return 0;
    case HostOp::fgetcomment: CopyText(a[0], a[1], CommentOf(*song, 0)); return 0;
    case HostOp::fgetcomment2: CopyText(a[0], a[1], CommentOf(*song, 1)); return 0;
    case HostOp::fgetcomment3: CopyText(a[0], a[1], CommentOf(*song, 2)); return 0;
    case HostOp::fgetdefinedppzfilename:
        CopyText(a[0], 16, song->ppzName);
        // The name comes from the song, but the result is still the one set with
        // SetDefinedPpzResult.
        return static_cast<HostValue>(static_cast<uint32_t>(ppzResult_));
    case HostOp::fgetdefinedpcmfilename: CopyText(a[0], a[1], std::string()); return 0;
    case HostOp::getppzfilename: CopyText(a[0], 16, song->ppzName); return 0;
    case HostOp::getpcmfilename: CopyText(a[0], 0, std::string()); return 0;
    default: break;
    }
    handled = false;
    return 0;
}

void SubstituteHost::WriteSongLog() const {
    if (songLog_.empty() || !sequencer_) return;
    // Opened for appending at each stop, so the lines of several songs or runs collect in one
    // file. A file that cannot be opened is passed over silently.
    std::FILE* f = std::fopen(songLog_.c_str(), "a");
    if (f == nullptr) return;
    const SongAcknowledgements& k = sequencer_->Acknowledgements();
    std::fprintf(f, "acknowledged");
    for (size_t i = 0; i < 3; ++i) {
        // Cleared comes before set: "record3 newNote 7/8" means that 7 of 8 set bits were found
        // cleared.
        std::fprintf(f, " record%zu newNote %d/%d loopPoints %d/%d", 3 + i, k.newNoteCleared[i], k.newNoteSet[i],
                     k.loopPointsCleared[i], k.loopPointsSet[i]);
    }
    std::fprintf(f, "\n");
    std::fclose(f);
}

// The schedule's tick, used only without a sequencer. The sum is unsigned so that 0x7FFFFFFF wraps
// to the lowest negative value without signed overflow, and the counter is stored before the hook
// runs so that the hook reads the new value.
void SubstituteHost::Tick(int64_t frame) {
    uint8_t* counter = work_.data() + host_work_layout::tickCounter.offset;
    int32_t value;
    std::memcpy(&value, counter, sizeof value);
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
    std::memcpy(counter, &value, sizeof value);
    if (tickHook_) tickHook_(*this, frame);
}

void SubstituteHost::SetInitResult(bool result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    initResult_ = result;
}
void SubstituteHost::SetLoad2Result(int32_t result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    load2Result_ = result;
}
void SubstituteHost::SetWorkRotation(int32_t count) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A count of 0 or less brings back the single area. Replacing the copies ends the life of
    // pointers that getworks gave out from the old ones.
    rotation_.assign(count > 0 ? static_cast<size_t>(count) : 0, std::vector<uint8_t>(work_.size()));
    rotationAt_ = 0;
}
void SubstituteHost::SetDefinedPpzName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ppzName_ = name;
}
void SubstituteHost::SetDefinedPpzResult(int32_t result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ppzResult_ = result;
}
void SubstituteHost::SetResult(HostOp op, HostValue result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const auto index = static_cast<int32_t>(op);
    if (index >= 0 && index < kHostOpCount) {
        results_[static_cast<size_t>(index)] = result;
        // Marks the operation even when the result is 0, which tells a configured 0 from an
        // untouched default; no setter takes the mark back.
        configured_[static_cast<size_t>(index)] = true;
    }
}
void SubstituteHost::SetWorkPresent(bool present) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    workPresent_ = present;
}
void SubstituteHost::SetWorkSize(int32_t size) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    work_.resize(static_cast<size_t>(std::max(size, host_work_layout::size)), 0);
}
void SubstituteHost::SetTickCounter(int32_t value) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::memcpy(work_.data() + host_work_layout::tickCounter.offset, &value, sizeof value);
}
void SubstituteHost::SetTickFrames(std::vector<int64_t> frames) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::sort(frames.begin(), frames.end());
    tickFrames_ = std::move(frames);
}
void SubstituteHost::SetTickPeriod(int32_t period) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    tickPeriod_ = period;
}
void SubstituteHost::SetTickHook(std::function<void(SubstituteHost&, int64_t)> hook) {
    // The hook is called with the mutex held, on the thread that renders, so other threads' calls
    // wait until it returns.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    tickHook_ = std::move(hook);
}
void SubstituteHost::SetFrameValue(int16_t left, int16_t right) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    frameLeft_ = left;
    frameRight_ = right;
}
void SubstituteHost::SetLogFrameCalls(bool log) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logFrameCalls_ = log;
}

void SubstituteHost::SetLogCalls(bool log) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logCalls_ = log;
}

std::vector<HostCall> SubstituteHost::Calls() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return calls_;
}
// Counts log entries, so calls made while their logging was off, or before ClearCalls, are
// missing.
int32_t SubstituteHost::CallCount(HostOp op) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int32_t>(
        std::count_if(calls_.begin(), calls_.end(), [op](const HostCall& c) { return c.op == op; }));
}
void SubstituteHost::ClearCalls() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    calls_.clear();
}
int64_t SubstituteHost::FramesRendered() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return framesRendered_;
}
std::vector<uint8_t> SubstituteHost::LastSong() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return song_;
}
bool SubstituteHost::SongLoaded() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return sequencer_ != nullptr;
}
SongAcknowledgements SubstituteHost::SongAcks() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The counts belong to the sequencer: a new load2 begins them afresh, and without a song they
    // are all 0.
    return sequencer_ ? sequencer_->Acknowledgements() : SongAcknowledgements{};
}
void SubstituteHost::SetSongLog(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    songLog_ = path;
}

}  // namespace winfmp::substitute
