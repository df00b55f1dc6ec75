// A system monitor from elsewhere: it loads the monitor library by its path,
// as an outside host does, and prints what the memory and disk modules show.
#include <dlfcn.h>

#include <cstdio>

#include "kelvane/sensors.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto load = reinterpret_cast<CSensor* (*)(int)>(dlsym(library, "LoadSensorModule"));
    if (!load) return 1;
    for (int id : {0, 1}) {
        CSensor* module = load(id);
        if (!module) return 1;
        module->m_InstId = 0;
        module->LoadOptionSet();
        module->Update();
        char title[256] = {}, info[256] = {};
        module->GetTitle(title);
        module->GetInfo(info);
        std::printf("%s %s\n", title, info);
        delete module;
    }
    return 0;
}
