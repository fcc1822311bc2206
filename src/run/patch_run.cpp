#include "patch_run.h"

#include "console_dialogue.h"
#include "patch_site.h"
#include "target_file.h"
#include "version.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char kBannerTitle[] = "RM2k Vornalith Control Variable ID Changer";
constexpr char kNoPathMessage[] =
    "No rpg_rt file! Please drag rpg_rt file onto vorn_varid_changer.exe!";
constexpr char kNotFoundMessage[] =
    "File not found! Please drag rpg_rt file onto vorn_varid_changer.exe!";
constexpr char kInvalidFileMessage[] = "Invalid rpg_rt file!";
constexpr char kCannotWriteMessage[] =
    "Cannot write rpg_rt file! Please close the game and make sure the file is not read-only!";
constexpr char kInvalidIdMessage[] = "Invalid ID! Please enter a number from 1 to 1073741824!";
constexpr char kCurrentIdText[] = "Current control variable ID is ";
constexpr char kPrompt[] = "Please enter new ID: ";
constexpr char kDoneMessage[] = "Done.";

constexpr std::int32_t kFinalPauseMs = 2000;

// Variables are counted from 1, and the slot offset (ID - 1) * 4 must fit in
// 32 bits: 0 or anything above this would point at another variable's cell.
constexpr std::uint32_t kLargestVariableId = 0x40000000;

// The arguments joined with single spaces, as a drop of one file gives them
// or as a path with spaces typed unquoted arrives.
std::string targetPathFrom(const std::vector<std::string>& arguments) {
    std::string path;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            path += ' ';
        }
        path += arguments[i];
    }
    return path;
}

// Writes the new ID and its slot offset. A change that fails part way is
// undone, so a failed run leaves the file as it found it: while the stream is
// open by writing the old fields back, and after a close that failed by
// opening the file again for that.
bool changeSite(std::FILE* file, const std::string& path, std::uint32_t newId) {
    const PatchSite::FieldSnapshot before = PatchSite::takeSnapshot(file);
    const bool written =
        PatchSite::writeVariableId(file, newId) && PatchSite::writeSlotOffset(file, newId);
    if (!written) {
        PatchSite::restoreSnapshot(file, before);
    }
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) {
        bool writable = false;
        std::FILE* reopened = TargetFile::open(path, writable);
        if (reopened != nullptr) {
            if (writable) {
                PatchSite::restoreSnapshot(reopened, before);
            }
            std::fclose(reopened);
        }
    }
    return written && closed;
}

int endWithError(ConsoleDialogue& console, const char* message) {
    console.beep();
    console.finishLine();
    console.printLine(message);
    console.pauseOrKey(kFinalPauseMs);
    return 0;
}

}  // namespace

namespace PatchRun {

int execute(const std::vector<std::string>& arguments) {
    ConsoleDialogue console;
    console.printLine(kBannerTitle);
    console.printLine(kBannerCredit);
    console.printLine("");

    const std::string path = targetPathFrom(arguments);
    if (path.empty()) {
        return endWithError(console, kNoPathMessage);
    }
    if (!TargetFile::canOpenForReading(path)) {
        return endWithError(console, kNotFoundMessage);
    }

    bool writable = false;
    std::FILE* file = TargetFile::open(path, writable);
    if (!PatchSite::isSupported(file) || !PatchSite::holdsWholeSite(file)) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return endWithError(console, kInvalidFileMessage);
    }

    const std::uint32_t currentId = PatchSite::readVariableId(file);
    console.printText(kCurrentIdText + std::to_string(currentId) + ". ");
    if (!writable) {
        std::fclose(file);
        return endWithError(console, kCannotWriteMessage);
    }

    const std::uint32_t newId = console.readUnsignedEntry(kPrompt);
    if (newId == 0 || newId > kLargestVariableId) {
        std::fclose(file);
        return endWithError(console, kInvalidIdMessage);
    }

    if (!changeSite(file, path, newId)) {
        return endWithError(console, kCannotWriteMessage);
    }

    // With redirected input no prompt was shown and the current-ID line is
    // still open: the empty line then ends it, and "Done." follows on its own.
    console.printLine("");
    console.printLine(kDoneMessage);
    console.pauseOrKey(kFinalPauseMs);
    return 0;
}

}  // namespace PatchRun
