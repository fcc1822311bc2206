/* The floor for scripts/bench: the least a program can do for the run that
 * vorn_varid_changer makes with redirected input, in plain C and linked
 * statically. It opens the target, reads the marker and the fields, reads one
 * line from standard input, locks the file, reads the marker and the fields
 * again, writes the ID and its slot offset with one write and flushes it to
 * the disk, prints the lines the program prints, and sleeps out the final
 * pause in the same 40 slices of 50 ms.
 *   floor TARGET <entry
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum {
    kMarkerOffset = 0x96C94,
    kIdOffset = 0x96CA4,
    kSlotOffset = 0x96CB1,
    kFieldsLength = 17,
    kPauseSlices = 40,
    kSliceNs = 50 * 1000 * 1000,
};

static void print(const char *text) { (void)!write(STDOUT_FILENO, text, strlen(text)); }

static void put32(unsigned char *bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = (unsigned char)(value >> (8 * i));
    }
}

int main(int argc, char **argv) {
    print("RM2k Vornalith Control Variable ID Changer\r\n"
          "Made by the vorn_varid_changer project\r\n\r\n");
    int fd = argc == 2 ? open(argv[1], O_RDWR | O_CLOEXEC) : -1;
    unsigned char marker[4], fields[kFieldsLength];
    struct stat status;
    if (fd < 0 || pread(fd, marker, 4, kMarkerOffset) != 4 || memcmp(marker, "S\x90\x90\x90", 4) != 0 ||
        fstat(fd, &status) != 0 || pread(fd, fields, kFieldsLength, kIdOffset) != kFieldsLength) {
        return 1;
    }
    const unsigned char *id = fields;

    char digits[10];
    uint32_t current = id[0] | id[1] << 8 | id[2] << 16 | (uint32_t)id[3] << 24;
    char *end = digits + sizeof digits - 1, *p = end;
    do {
        *--p = (char)('0' + current % 10);
        current /= 10;
    } while (current > 0);
    print("Current control variable ID is ");
    (void)!write(STDOUT_FILENO, p, (size_t)(end - p));
    print(". ");

    char line[256];
    ssize_t got = read(STDIN_FILENO, line, sizeof line);
    uint32_t entry = 0;
    for (ssize_t i = 0; i < got && line[i] >= '0' && line[i] <= '9'; ++i) {
        entry = entry * 10 + (uint32_t)(line[i] - '0');
    }
    if (flock(fd, LOCK_EX) != 0 || pread(fd, marker, 4, kMarkerOffset) != 4 ||
        pread(fd, fields, kFieldsLength, kIdOffset) != kFieldsLength) {
        return 1;
    }
    put32(fields, entry);
    put32(fields + (kSlotOffset - kIdOffset), (entry - 1) * 4);
    if (pwrite(fd, fields, kFieldsLength, kIdOffset) != kFieldsLength || fsync(fd) != 0 ||
        close(fd) != 0) {
        return 1;
    }
    print("\r\nDone.\r\n");

    for (int slice = 0; slice < kPauseSlices; ++slice) {
        struct timespec pause = {0, kSliceNs};
        nanosleep(&pause, NULL);
    }
    return 0;
}
