#include "patch_run.h"

#include "console_dialogue.h"
#include "patch_site.h"
#include "process_guard.h"
#include "target_file.h"
#include "version.h"

#include <cstdint>

namespace {

constexpr char kBannerTitle[] = "RM2k Vornalith Control Variable ID Changer";
constexpr char kNoPathMessage[] =
    "No rpg_rt file! Please drag rpg_rt file onto vorn_varid_changer.exe!";
constexpr char kNotFoundMessage[] =
    "File not found! Please drag rpg_rt file onto vorn_varid_changer.exe!";
constexpr char kInvalidFileMessage[] = "Invalid rpg_rt file!";
constexpr char kCannotWriteMessage[] =
    "Cannot write rpg_rt file! Please close the game and make sure the file is not read-only!";
constexpr char kDamagedMessage[] =
    "Cannot write rpg_rt file! The file may be damaged, please restore it from a copy!";
constexpr char kInvalidIdMessage[] = "Invalid ID! Please enter a number from 1 to 1073741824!";
constexpr char kCurrentIdText[] = "Current control variable ID is ";
constexpr char kPrompt[] = "Please enter new ID: ";
constexpr char kDoneMessage[] = "Done.";

constexpr std::int32_t kFinalPauseMs = 2000;

// Variables count from 1, and the slot offset must fit its 32-bit field.
constexpr std::int64_t kLargestVariableId = 0x40000000;
static_assert((kLargestVariableId - 1) * 4 <= INT64_C(0xFFFFFFFF), "slot offset overflows");

// The arguments joined with single spaces: a path with spaces typed unquoted.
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

// The marker, then the fields' stretch, whose exact read fails on a file
// that ends inside it, so a change never lengthens a file.
Outcome readSite(const TargetFile& file, PatchSite::FieldsImage& fields) {
    PatchSite::MarkerBytes marker{};
    const Outcome markerRead = file.readAt(PatchSite::kMarkerOffset, marker.data(), marker.size());
    if (markerRead != Outcome::Done) {
        return markerRead;
    }
    if (!PatchSite::isSupported(marker)) {
        return Outcome::NotASite;
    }
    return file.readAt(PatchSite::kFieldsOffset, fields.data(), fields.size());
}

bool writeFields(TargetFile& file, const PatchSite::FieldsImage& fields, std::size_t count,
                 std::size_t& written) {
    return file.writeAt(PatchSite::kFieldsOffset, fields.data(), count, written) && file.flush();
}

// Under the hold: the last look, the one write, the undo of a failed one
// (of the bytes that reached the file; after a failed flush, all), the close.
Outcome writeAndClose(TargetFile& file, const std::string& path,
                      const PatchSite::FieldsImage& before, const PatchSite::FieldsImage& after) {
    const ProcessGuard::Hold hold;
    const Outcome look = file.lastLook(path);
    if (look != Outcome::Done) {
        return look;
    }
    std::size_t newBytesWritten = 0;
    const bool written = writeFields(file, after, after.size(), newBytesWritten);
    std::size_t oldBytesWritten = 0;
    const bool unchanged = !written && (newBytesWritten == 0 ||
                                        writeFields(file, before, newBytesWritten, oldBytesWritten));
    const bool closed = file.close();

    if (written && closed) {
        return Outcome::Done;
    }
    // After a failed close nothing tells whether the change reached the file.
    return unchanged && closed ? Outcome::CannotWrite : Outcome::MaybeDamaged;
}

// The site is read again under the lock: a file changed during the entry is
// judged anew, and a run that waited for another's lock builds on its write.
Outcome changeSite(TargetFile& file, const std::string& path, std::uint32_t newId) {
    const Outcome locked =
        file.lockForChange(PatchSite::kMarkerOffset, PatchSite::kSiteEnd - PatchSite::kMarkerOffset);
    if (locked != Outcome::Done) {
        return locked;
    }
    PatchSite::FieldsImage before{};
    const Outcome site = readSite(file, before);
    if (site != Outcome::Done) {
        return site;
    }
    PatchSite::FieldsImage after = before;
    PatchSite::writeVariableId(after, newId);
    PatchSite::writeSlotOffset(after, newId);
    return writeAndClose(file, path, before, after);
}

// From the current ID to the change. A file that opened only for reading,
// or that another process runs, shows its ID and ends before the prompt.
Outcome changeFile(TargetFile& file, Outcome opened, const std::string& path,
                   ConsoleDialogue& console) {
    if (opened == Outcome::NotFound) {
        return opened;
    }
    PatchSite::FieldsImage fields{};
    const Outcome site = readSite(file, fields);
    if (site != Outcome::Done) {
        return site;
    }
    const std::uint32_t currentId = PatchSite::readVariableId(fields);
    console.printText(kCurrentIdText + std::to_string(currentId) + ". ");
    const Outcome used = opened == Outcome::Done ? file.lookForUsers(path) : opened;
    if (used != Outcome::Done) {
        return used;
    }
    // Judged before the cut to 32 bits, so that nothing wraps into range.
    const std::int64_t entered = console.readEntryNumber(kPrompt);
    if (entered < 1 || entered > kLargestVariableId) {
        return Outcome::InvalidId;
    }
    return changeSite(file, path, static_cast<std::uint32_t>(entered));
}

const char* errorMessageFor(Outcome ending) {
    switch (ending) {
    case Outcome::NotFound:
        return kNotFoundMessage;
    case Outcome::NotASite:
        return kInvalidFileMessage;
    case Outcome::CannotWrite:
        return kCannotWriteMessage;
    case Outcome::MaybeDamaged:
        return kDamagedMessage;
    case Outcome::InvalidId:
        return kInvalidIdMessage;
    case Outcome::Done:
        break;
    }
    return nullptr;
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
    const std::string path = targetPathFrom(arguments);
    // Looked at before the console takes the standard streams (one may be the
    // file); opened after the banner, which never waits.
    TargetFile file;
    const Outcome looked = path.empty() ? Outcome::NotFound : file.look(path);
    ConsoleDialogue console;
    console.printLine(kBannerTitle);
    console.printLine(kBannerCredit);
    console.printLine("");

    if (path.empty()) {
        return endWithError(console, kNoPathMessage);
    }
    const Outcome opened = looked == Outcome::Done ? file.open(path) : looked;
    const Outcome ending = changeFile(file, opened, path, console);
    // Closed before the last message and the pause.
    file.close();
    if (ending != Outcome::Done) {
        return endWithError(console, errorMessageFor(ending));
    }

    // Ends the current-ID line where redirected input left it open.
    console.printLine("");
    console.printLine(kDoneMessage);
    console.pauseOrKey(kFinalPauseMs);
    return 0;
}

}  // namespace PatchRun
