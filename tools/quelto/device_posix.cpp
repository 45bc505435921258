// Linux: the library opens COMn as $QUELTO_COM_DIR/comN, so a temporary
// directory with that one link points the port at any device for this run.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tool.h"

namespace quelto_tool {
namespace {
// Plain buffers: the signal handler removes the link too.
char g_dir[PATH_MAX];
char g_link[PATH_MAX + 16];

void Remove() {
    if (g_link[0] != 0) ::unlink(g_link);
    if (g_dir[0] != 0) ::rmdir(g_dir);
}

extern "C" void RemoveAndDie(int signal) {
    Remove();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool Failure(std::string &why, std::string const &what) {
    why = what + ": " + std::strerror(errno);
    return false;
}
}  // namespace

bool PointComAt(unsigned com, std::string const &device, std::string &why) {
    char target[PATH_MAX];
    // The link must not depend on the working directory.
    if (::realpath(device.c_str(), target) == nullptr) return Failure(why, device);
    char const *tmp = std::getenv("TMPDIR");
    std::snprintf(g_dir, sizeof g_dir, "%s/quelto-XXXXXX", tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    if (::mkdtemp(g_dir) == nullptr) {
        g_dir[0] = 0;
        return Failure(why, "cannot make a temporary directory");
    }
    for (int const s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, RemoveAndDie);
    std::snprintf(g_link, sizeof g_link, "%s/com%u", g_dir, com);
    if (::symlink(target, g_link) != 0) {
        g_link[0] = 0;
        return Failure(why, "cannot link COM" + std::to_string(com) + " to " + target);
    }
    if (::setenv("QUELTO_COM_DIR", g_dir, 1) != 0) return Failure(why, "cannot set QUELTO_COM_DIR");
    return true;
}

void UnpointCom() {
    Remove();
    g_link[0] = 0;
    g_dir[0] = 0;
}

namespace {
volatile int *g_flag = nullptr;
extern "C" void NoteInterrupt(int) { *g_flag = 1; }
}  // namespace

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void CatchInterrupt(volatile int *flag) {
    g_flag = flag;
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    // A service manager stops with SIGTERM: the same orderly end as Ctrl-C.
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace quelto_tool
