// The commands of pcmbank, the tool that inspects, renders, converts and
// builds PZI and PVI banks. Each command reports failure as one line in error
// and never leaves a partial output file; main() only parses arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winfmp::pcmbank {

// Exit statuses, those of every program of the project (0, 1, and 2 for a
// command line that makes no sense), and a bank that loads but carries
// damage told apart from a command that failed.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDamaged = 3;

// What a command's output must be: none of its inputs, and named so that the
// bank loader reads it in the format the command writes (the name decides:
// ".pzi" or no extension is read as PZI, anything else as PVI). False with
// error set; main() exits with kExitUsage, each command refuses it too.
enum class OutputKind { Wav, Pzi, Pvi };
bool CheckOutput(const std::string& output, const std::vector<std::string>& inputs, OutputKind kind,
                 std::string& error);

// The header, a table of the used entries and a total line, then one
// "damaged: ..." line per problem. Returns kExitOk, kExitDamaged, or
// kExitError with error set (the bank does not load).
int Info(const std::string& bank, bool json, std::string& report, std::string& error);

struct RenderOptions {
    std::string bank;
    int32_t sample = 0;
    std::string output;
    std::optional<int32_t> note;         // 0..95, the drivers' note table; note 48 plays at the entry's rate
    std::optional<uint32_t> frequency;   // 1/32768 of the entry's rate
    std::optional<int32_t> sourceRate;   // in place of the entry's rate
    int32_t rate = 44100;                // mix rate of the output
    bool interpolation = false;
    std::optional<double> seconds;       // at most this long
    int32_t volume = 8;
    int32_t pan = 5;
};
// Warnings (the output clipped) go to warnings when given.
bool Render(const RenderOptions& options, std::string& error, std::vector<std::string>* warnings = nullptr);

bool ToPzi(const std::string& pvi, const std::string& output, std::string& error);

struct Loop {
    uint32_t start = 0;
    uint32_t end = 0;
};
// "START:END", both decimal; "-" is no loop (loop is then nothing).
bool ParseLoop(const std::string& text, std::optional<Loop>& loop, std::string& error);

struct PackOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::optional<int32_t> rate;  // resample every input to it
    std::vector<std::optional<Loop>> loops;  // the i-th for the i-th input; nothing: no loop
};
bool Pack(const PackOptions& options, std::string& error);

bool Encode(const std::vector<std::string>& inputs, const std::string& output, std::string& error);

// The rate PVI entries play at; encode resamples its inputs to it.
inline constexpr int32_t kPviRate = 16000;
// Limits of render's output.
inline constexpr double kLoopSeconds = 10.0;       // a looping entry, unless --seconds says
inline constexpr double kMaxSeconds = 3600.0;      // any entry

}  // namespace winfmp::pcmbank
