// The VST 3 module: the exported GetPluginFactory, ModuleEntry and
// ModuleExit and a factory of one class, whose instance is in
// vst3_instance.cpp. Compiled into each VST 3 module (not into the
// framework's static library), so the exported entry points are always
// linked in.
#include "framework/core/plugin.h"
#include "framework/vst3/vst3_description.h"
#include "framework/vst3/vst3_instance.h"
#include "framework/vst3/vst3_text.h"
#include "vst3/vst3_interface.h"

#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#ifndef TAMBER_PLUGIN_VERSION
#define TAMBER_PLUGIN_VERSION "0.0.0"
#endif

namespace tamber {
namespace {

using namespace vst3;

constexpr const char* categoryText = "Audio Module Class";
constexpr const char* sdkVersionText = "VST 3.7.0";

bool sameClass(const void* cid)
{
    return cid != nullptr && std::memcmp(cid, vst3Description().classId, 16) == 0;
}

// ---- The factory ----

// The effect's names, read once from an instance made for the purpose.
struct Names
{
    const char* effectName;
    const char* vendorName;
};

Names identity()
{
    struct Identity
    {
        std::string effectName;
        std::string vendorName;
    };
    static const Identity names = [] {
        Identity found;
        Plugin* plugin = createPlugin();
        if (plugin != nullptr) {
            found.effectName = plugin->identity().effectName;
            found.vendorName = plugin->identity().vendorName;
            delete plugin;
        }
        return found;
    }();
    return {names.effectName.c_str(), names.vendorName.c_str()};
}

void copyText(char* destination, std::size_t capacity, const char* text)
{
    copyBytes(destination, capacity, text);
}

void copyText(char16_t* destination, std::size_t capacity, const char* text)
{
    copyUtf16(destination, capacity, text);
}

// The three records of the one class (names in bytes or in UTF-16).
template <class Info> tresult fillClassInfo(int32 index, Info* info)
{
    if (index != 0 || info == nullptr)
        return kInvalidArgument;
    *info = Info{};
    std::memcpy(info->cid, vst3Description().classId, sizeof info->cid);
    info->cardinality = kManyInstances;
    copyBytes(info->category, sizeof info->category, categoryText);
    copyText(info->name, std::size(info->name), identity().effectName);
    if constexpr (!std::is_same_v<Info, PClassInfo>) {
        copyBytes(info->subCategories, sizeof info->subCategories, vst3Description().subCategories);
        copyText(info->vendor, std::size(info->vendor), identity().vendorName);
        copyText(info->version, std::size(info->version), TAMBER_PLUGIN_VERSION);
        copyText(info->sdkVersion, std::size(info->sdkVersion), sdkVersionText);
    }
    return kResultOk;
}

// One class; the factory is a static object that outlives every host's
// reference to it, so its reference count is only answered.
class Factory final : public IPluginFactory3
{
  public:
    tresult queryInterface(const TUID iid, void** object) override
    {
        if (object == nullptr)
            return kInvalidArgument;
        if (sameUid(iid, FUnknown_iid) || sameUid(iid, IPluginFactory_iid) ||
            sameUid(iid, IPluginFactory2_iid) || sameUid(iid, IPluginFactory3_iid)) {
            *object = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        const Vst3Description& description = vst3Description();
        *info = PFactoryInfo{};
        copyBytes(info->vendor, sizeof info->vendor, identity().vendorName);
        copyBytes(info->url, sizeof info->url, description.url);
        copyBytes(info->email, sizeof info->email, description.email);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 countClasses() override { return 1; }

    tresult getClassInfo(int32 index, PClassInfo* info) override
    {
        return fillClassInfo(index, info);
    }

    tresult getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return fillClassInfo(index, info);
    }

    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return fillClassInfo(index, info);
    }

    tresult setHostContext(FUnknown* /*context*/) override { return kResultOk; }

    tresult createInstance(FIDString cid, FIDString iid, void** object) override
    {
        if (object == nullptr)
            return kInvalidArgument;
        *object = nullptr;
        if (!sameClass(cid))
            return kNoInterface;
        Plugin* plugin = createPlugin();
        if (plugin == nullptr)
            return kOutOfMemory;
        return createVst3Instance(plugin, iid, object);
    }
};

Factory factory;

} // namespace
} // namespace tamber

extern "C" {

__attribute__((visibility("default"))) vst3::IPluginFactory* GetPluginFactory()
{
    return &tamber::factory;
}

// Nothing to set up or tear down per load: the factory is static and every
// instance owns what it uses.
__attribute__((visibility("default"))) bool ModuleEntry(void* /*sharedLibraryHandle*/)
{
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    return true;
}

} // extern "C"
