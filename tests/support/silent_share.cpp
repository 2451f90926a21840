// A file system that never answers, as a network share whose server went: it mounts at the folder it is given,
// says so on its standard output, and then reads no request, so that every look into it waits until it is killed.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <unistd.h>

#include <cstdio>

int main(int count, char** arguments) {
    if (count != 2) {
        std::fputs("usage: silent_share <mount point>\n", stderr);
        return 2;
    }
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, "silent_share");
    static const fuse_lowlevel_ops no_operations{};
    fuse_session* session = fuse_session_new(&args, &no_operations, sizeof no_operations, nullptr);
    if (!session || fuse_session_mount(session, arguments[1]) != 0) return 1;
    std::puts("mounted");
    std::fflush(stdout);
    for (;;) ::pause();
}
