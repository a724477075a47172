// A plug-in library as the dynamic loader holds it: opened from a path, asked
// for its entry point, closed. Everything else that loads a plug-in (our
// host, the test harnesses) stands on this, so that a library is opened and
// its entry point found in one way only.
#pragma once

#include "vst/vst2_interface.h"

#include <stdexcept>
#include <string>

namespace korvel {

// A failure of a plug-in or its library, with a message that names the file
// and the problem.
class HostError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class PluginLibrary
{
  public:
    // Opens the library with every symbol resolved now and none shared with
    // later libraries. Throws HostError with the loader's reason.
    explicit PluginLibrary(const std::string& path);
    // Closes the library if it is still open; a failure here is silent (use
    // close to hear of it).
    ~PluginLibrary();

    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return libraryPath; }
    bool isOpen() const { return handle != nullptr; }

    // VSTPluginMain, or `main` for plug-ins older than VST 2.4. Throws
    // HostError when the library exports neither or is closed.
    VstPluginMainProc entryPoint() const;
    // Any other symbol the library exports, or null.
    void* symbol(const char* name) const;

    // Unloads the library now. Throws HostError with the loader's reason when
    // the loader refuses; the handle is given up either way.
    void close();

  private:
    // libraryPath: as given to the constructor.
    // handle:      the loader's handle; null once closed or moved from.
    std::string libraryPath;
    void* handle = nullptr;
};

} // namespace korvel
