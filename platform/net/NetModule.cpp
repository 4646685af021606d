#include "platform/net/NetModule.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/PosixFile.h"

// The module's bytes, placed in the program by the build (NetModuleImage.cpp, generated).
extern "C" const char varno_net_module_begin[];
extern "C" const char varno_net_module_end[];

namespace platform::NetModule {
namespace {

struct Loaded {
    HttpTransfer::Entry entry = nullptr;
    std::string error;
};

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

Loaded Load() {
    Loaded loaded;
    // A file of this process's alone, in memory: nothing on a disk to be changed or left behind.
    posixfile::Fd file(static_cast<int>(::memfd_create("varno-net", MFD_CLOEXEC)));
    if (!file.Valid() || !WriteAll(file.Get(), varno_net_module_begin,
                                   static_cast<std::size_t>(varno_net_module_end - varno_net_module_begin))) {
        loaded.error = std::string("the network module cannot be written out: ") + std::strerror(errno);
        return loaded;
    }
    // Loaded once and never unloaded; the loader keeps its own mapping once the file is closed.
    const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loaded.error = std::string("the network module cannot be loaded: ") + (why ? why : "unknown error");
        return loaded;
    }
    loaded.entry = reinterpret_cast<HttpTransfer::Entry>(::dlsym(handle, HttpTransfer::kEntryName));
    if (!loaded.entry) loaded.error = "the network module has no entry point";
    return loaded;
}

}  // namespace

HttpTransfer::Entry Transfer(std::string& error) {
    static const Loaded loaded = Load();
    error = loaded.error;
    return loaded.entry;
}

}  // namespace platform::NetModule
