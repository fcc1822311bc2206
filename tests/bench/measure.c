/* Runs one command for scripts/bench and reports what it cost, from wait4:
 *   measure INPUT PROGRAM [ARGUMENT...]
 * prints "user_us system_us peak_kib voluntary_switches page_faults".
 * Standard input is INPUT, standard output and error go to /dev/null. Being
 * small and linked statically, it forks a child whose own pages stay below
 * any program it measures, so the peak memory is the program's (a fork of a
 * big process, such as Python, would count the parent's pages until the
 * exec).
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: measure INPUT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        int input = open(argv[1], O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        if (input < 0 || null < 0 || dup2(input, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
            _exit(127);
        }
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("measure");
        return 1;
    }
    printf("%ld %ld %ld %ld %ld\n", (long)(usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec),
           (long)(usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec), usage.ru_maxrss,
           usage.ru_nvcsw, usage.ru_minflt + usage.ru_majflt);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
