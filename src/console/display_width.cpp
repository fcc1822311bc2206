#include "display_width.h"

#include <iterator>

namespace {

struct ColumnRange {
    std::uint32_t first;
    std::uint32_t last;
    unsigned char columns;
};

// kColumnRanges, generated from the Unicode Character Database by
// scripts/generate-display-width (the file names the database's version).
#include "display_width_table.inc"

}  // namespace

unsigned displayColumns(std::uint32_t codePoint) {
    std::size_t low = 0;
    std::size_t high = std::size(kColumnRanges);
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (codePoint < kColumnRanges[middle].first) {
            high = middle;
        } else if (codePoint > kColumnRanges[middle].last) {
            low = middle + 1;
        } else {
            return kColumnRanges[middle].columns;
        }
    }
    return 1;
}
