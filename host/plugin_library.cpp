/*
 * Owns a dlopen handle: loads a plug-in library, finds its entry function and unloads it. A null
 * handle means closed or moved from, and a failed load throws instead of leaving one. Pointers
 * from symbol or entryPoint are valid only while the library stays loaded.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

namespace korvel {

namespace {

std::string loaderError()
{
    // dlerror clears the message as it returns it, so it is called once and the result kept.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

} // namespace

PluginLibrary::PluginLibrary(const std::string& path) : libraryPath(path)
{
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps one plug-in's symbols from resolving another's.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw HostError("cannot load plug-in '" + path + "': " + loaderError());
}

PluginLibrary::~PluginLibrary()
{
    if (handle != nullptr)
        dlclose(handle);
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : libraryPath(std::move(other.libraryPath)), handle(std::exchange(other.handle, nullptr))
{}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept
{
    // Without this test, self-assignment would close the handle and then keep it.
    if (this != &other) {
        if (handle != nullptr)
            dlclose(handle);
        libraryPath = std::move(other.libraryPath);
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

void* PluginLibrary::symbol(const char* name) const
{
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

VstPluginMainProc PluginLibrary::entryPoint() const
{
    if (handle == nullptr)
        throw HostError("plug-in library '" + libraryPath + "' is closed");
    void* entry = symbol("VSTPluginMain");
    if (entry == nullptr)
        entry = symbol("main"); // the entry point of older plug-ins
    if (entry == nullptr)
        throw HostError("'" + libraryPath +
                        "' is not a VST 2.4 plug-in: it exports no VSTPluginMain");
    VstPluginMainProc pluginMain = nullptr;
    static_assert(sizeof(pluginMain) == sizeof(entry), "function and data pointers differ");
    std::memcpy(&pluginMain, &entry, sizeof(entry));
    return pluginMain;
}

void PluginLibrary::close()
{
    // Cleared first, so neither a second close nor the destructor repeats dlclose, even after a
    // failure.
    void* closing = std::exchange(handle, nullptr);
    if (closing != nullptr && dlclose(closing) != 0)
        throw HostError("cannot unload plug-in '" + libraryPath + "': " + loaderError());
}

} // namespace korvel
