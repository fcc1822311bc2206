#include "target_file.h"

// What every platform's target file shares: whatever is still open when the
// object goes is closed.

TargetFile::~TargetFile() { close(); }
