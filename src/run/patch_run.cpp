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

// Variables are counted from 1, and the slot offset (ID - 1) * 4 must fit in
// 32 bits: 0 or anything above this would point at another variable's cell.
constexpr std::int64_t kLargestVariableId = 0x40000000;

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

// How a run ends; each but Done is an error ending with its message.
enum class Ending {
    Done,          // the new fields are in the file
    NotFound,      // the path names no file that can be opened
    NotASite,      // no patch site, or the file no longer is what was shown
    Unchanged,     // cannot be written, or the change failed and was undone
    MaybeDamaged,  // the change failed and what the file holds is not known
    InvalidId,     // the entry names no variable; nothing written
};

// What reading the patch site found.
enum class Site {
    Read,      // the fields are read
    NotASite,  // no marker, too short to hold every field, or a read failed
    Held,      // another program holds a lock on the bytes
};

// What one read of the site's bytes means for the site.
Site siteAfter(TargetFile::Read read) {
    switch (read) {
    case TargetFile::Read::Done:
        return Site::Read;
    case TargetFile::Read::Held:
        return Site::Held;
    case TargetFile::Read::Failed:
        break;
    }
    return Site::NotASite;
}

// Reads the patch site: the file must carry the marker and be long enough to
// hold every field (so the change never lengthens it). A read that fails is
// never taken as zeros.
Site readSite(const TargetFile& file, PatchSite::FieldsImage& fields) {
    PatchSite::MarkerBytes marker{};
    const Site markerRead =
        siteAfter(file.readAt(PatchSite::kMarkerOffset, marker.data(), marker.size()));
    if (markerRead != Site::Read) {
        return markerRead;
    }
    std::int64_t length = 0;
    if (!PatchSite::isSupported(marker) || !file.length(length) ||
        length < PatchSite::kSiteEnd) {
        return Site::NotASite;
    }
    return siteAfter(file.readAt(PatchSite::kFieldsOffset, fields.data(), fields.size()));
}

// How a run ends after a site that could not be read.
Ending endingFor(Site site) {
    return site == Site::Held ? Ending::Unchanged : Ending::NotASite;
}

// Writes the first `count` bytes of the fields' stretch and flushes them to
// the disk. `written` tells how many of them reached the file.
bool writeFields(TargetFile& file, const PatchSite::FieldsImage& fields, std::size_t count,
                 std::size_t& written) {
    return file.writeAt(PatchSite::kFieldsOffset, fields.data(), count, written) && file.flush();
}

// Writes the new ID and its slot offset, and closes the file. Under the lock
// the path is looked at and the site read again, so a file that was cut
// short, overwritten or replaced while the entry was typed is left alone, and
// a second run that waited for the lock builds on what the first one wrote.
// A file system that cannot lock at all still gets that look, just before
// the write. The whole stretch goes in with one write; one that fails having
// changed something, or whose flush fails, is undone by writing back the old
// bytes where new ones reached the file. From the write until the file is
// closed, nothing that can be held back ends the program, so the undo always
// runs; a run whose end has already begun writes nothing.
Ending changeSite(TargetFile& file, const std::string& path, std::uint32_t newId) {
    switch (file.lockAndRecheck(path)) {
    case TargetFile::Recheck::Locked:
    case TargetFile::Recheck::NoLocking:
        break;
    case TargetFile::Recheck::Changed:
        return Ending::NotASite;
    case TargetFile::Recheck::HeldElsewhere:
    case TargetFile::Recheck::Failed:
        return Ending::Unchanged;
    }
    PatchSite::FieldsImage before{};
    const Site site = readSite(file, before);
    if (site != Site::Read) {
        return endingFor(site);
    }
    PatchSite::FieldsImage after = before;
    PatchSite::writeVariableId(after, newId);
    PatchSite::writeSlotOffset(after, newId);

    const ProcessGuard::Hold hold;
    if (!hold.taken()) {
        return Ending::Unchanged;
    }
    std::size_t newBytesWritten = 0;
    const bool written = writeFields(file, after, after.size(), newBytesWritten);
    // Only the bytes that reached the file need their old values back; after
    // a failed flush, that is all of them.
    std::size_t oldBytesWritten = 0;
    const bool unchanged = !written && (newBytesWritten == 0 ||
                                        writeFields(file, before, newBytesWritten, oldBytesWritten));
    const bool closed = file.close();

    if (written && closed) {
        return Ending::Done;
    }
    // After a failed close nothing tells whether the change reached the file.
    return unchanged && closed ? Ending::Unchanged : Ending::MaybeDamaged;
}

// From the banner to the change: shows the current ID, takes the entry and
// makes the change, which closes the file.
Ending changeFile(TargetFile& file, TargetFile::Access access, const std::string& path,
                  ConsoleDialogue& console) {
    if (access == TargetFile::Access::None) {
        return Ending::NotFound;
    }
    PatchSite::FieldsImage fields{};
    const Site site = readSite(file, fields);
    if (site != Site::Read) {
        return endingFor(site);
    }
    const std::uint32_t currentId = PatchSite::readVariableId(fields);
    console.printText(kCurrentIdText + std::to_string(currentId) + ". ");
    if (access != TargetFile::Access::ReadWrite) {
        return Ending::Unchanged;
    }
    // The number is judged whole, before it is cut to the field's 32 bits,
    // so that no number outside the range wraps into it.
    const std::int64_t entered = console.readEntryNumber(kPrompt);
    if (entered < 1 || entered > kLargestVariableId) {
        return Ending::InvalidId;
    }
    return changeSite(file, path, static_cast<std::uint32_t>(entered));
}

const char* errorMessageFor(Ending ending) {
    switch (ending) {
    case Ending::NotFound:
        return kNotFoundMessage;
    case Ending::NotASite:
        return kInvalidFileMessage;
    case Ending::Unchanged:
        return kCannotWriteMessage;
    case Ending::MaybeDamaged:
        return kDamagedMessage;
    case Ending::InvalidId:
        return kInvalidIdMessage;
    case Ending::Done:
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
    // Opened before the console takes the standard streams, which the open
    // takes off the file where one of them is the file itself.
    TargetFile file;
    const TargetFile::Access access =
        path.empty() ? TargetFile::Access::None : file.open(path);
    ConsoleDialogue console;
    console.printLine(kBannerTitle);
    console.printLine(kBannerCredit);
    console.printLine("");

    if (path.empty()) {
        return endWithError(console, kNoPathMessage);
    }
    const Ending ending = changeFile(file, access, path, console);
    // Closed before the last message and the pause, also where nothing was
    // written (a failed close of such a file loses nothing).
    file.close();
    if (ending != Ending::Done) {
        return endWithError(console, errorMessageFor(ending));
    }

    // With redirected input no prompt was shown and the current-ID line is
    // still open: the empty line then ends it, and "Done." follows on its own.
    console.printLine("");
    console.printLine(kDoneMessage);
    console.pauseOrKey(kFinalPauseMs);
    return 0;
}

}  // namespace PatchRun
