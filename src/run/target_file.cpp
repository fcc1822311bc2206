#include "target_file.h"

// What every platform's target file shares: the handle moves with the
// object, and whatever is still open when the object goes is closed.

TargetFile::~TargetFile() { close(); }

TargetFile::TargetFile(TargetFile&& other) noexcept : native_(other.native_) {
    other.native_ = kClosed;
}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = kClosed;
    }
    return *this;
}
