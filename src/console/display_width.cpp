#include "display_width.h"

#include <algorithm>
#include <cstddef>

namespace {

struct ColumnRange {
    std::uint32_t first;
    std::uint32_t last;
    unsigned char columns;
};

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// kColumnRanges and kNotShownRanges, generated from the Unicode Character
// Database by scripts/generate-display-width (the file names the database's
// version).
#include "display_width_table.inc"

// The range that holds the code point, in ranges sorted by their first code
// point; nullptr when none does.
template <typename Range, std::size_t Count>
const Range* rangeHolding(const Range (&ranges)[Count], std::uint32_t codePoint) {
    const Range* after =
        std::upper_bound(ranges, ranges + Count, codePoint,
                         [](std::uint32_t point, const Range& range) { return point < range.first; });
    return after != ranges && codePoint <= after[-1].last ? after - 1 : nullptr;
}

}  // namespace

unsigned displayColumns(std::uint32_t codePoint) {
    const ColumnRange* range = rangeHolding(kColumnRanges, codePoint);
    return range != nullptr ? range->columns : 1;
}

bool isNotShown(std::uint32_t codePoint) {
    return rangeHolding(kNotShownRanges, codePoint) != nullptr;
}
