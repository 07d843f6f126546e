// SPDX-License-Identifier: MIT
// METERVIEW_SIMULATE: plugs simulated cables into any process of the system at load time,
// through the simulation library beside this one.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ownDirectory()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ownDirectory), &info) || !info.dli_fname)
        return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

__attribute__((constructor)) void plugSimulatedCables()
{
    const char* list = std::getenv("METERVIEW_SIMULATE");
    if (!list || !*list)
        return;
    const std::string library = ownDirectory() + "/libsim.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "METERVIEW_SIMULATE: cannot load %s: %s\n", library.c_str(), dlerror());
        return;
    }
    using PlugCables = int (*)(const char*);
    auto plugCables = reinterpret_cast<PlugCables>(dlsym(handle, "sim_plug_cables"));
    if (!plugCables) {
        std::fprintf(stderr, "METERVIEW_SIMULATE: %s has no sim_plug_cables\n", library.c_str());
        return;
    }
    plugCables(list);
}

} // namespace
