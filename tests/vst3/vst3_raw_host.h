// A small VST 3 host of our own for the tests: finds the module in a bundle
// the way Linux hosts do (Contents/<uname machine>-linux/<name>.so), loads
// it with dlopen, calls ModuleEntry, and drives one instance of its one
// class through the component, processor, controller and unit interfaces,
// with the host's side (streams, parameter change lists) in memory. It needs
// nothing but the module, so it runs under emulation as well.
#pragma once

#include "host/plugin_library.h"
#include "vst3/vst3_interface.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vst3test {

// The module path a host on this machine picks in a bundle.
std::string modulePathInBundle(const std::string& bundle);

// An in-memory stream. readLimit caps the bytes one read hands out (as a
// file stream may), failWrites makes every write fail.
class MemoryStream final : public vst3::IBStream
{
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> contents) : bytes(std::move(contents)) {}

    vst3::tresult queryInterface(const vst3::TUID iid, void** object) override;
    vst3::uint32 addRef() override { return 1; }
    vst3::uint32 release() override { return 1; }
    vst3::tresult read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult tell(vst3::int64* pos) override;

    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t readLimit = SIZE_MAX;
    bool failWrites = false;
};

class ParamQueue final : public vst3::IParamValueQueue
{
  public:
    // Room for 64 points, so that a plug-in adding fewer allocates nothing.
    explicit ParamQueue(vst3::ParamID parameterId) : id(parameterId) { points.reserve(64); }
    vst3::tresult queryInterface(const vst3::TUID iid, void** object) override;
    vst3::uint32 addRef() override { return 1; }
    vst3::uint32 release() override { return 1; }
    vst3::ParamID getParameterId() override { return id; }
    vst3::int32 getPointCount() override { return vst3::int32(points.size()); }
    vst3::tresult getPoint(vst3::int32 index, vst3::int32& sampleOffset,
                           vst3::ParamValue& value) override;
    vst3::tresult addPoint(vst3::int32 sampleOffset, vst3::ParamValue value,
                           vst3::int32& index) override;

    vst3::ParamID id;
    std::vector<std::pair<vst3::int32, vst3::ParamValue>> points;
};

class ParamChanges final : public vst3::IParameterChanges
{
  public:
    vst3::tresult queryInterface(const vst3::TUID iid, void** object) override;
    vst3::uint32 addRef() override { return 1; }
    vst3::uint32 release() override { return 1; }
    vst3::int32 getParameterCount() override { return vst3::int32(queues.size()); }
    vst3::IParamValueQueue* getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID& id, vst3::int32& index) override;

    // A point for parameter id at offset (its queue is added when needed).
    void add(vst3::ParamID id, vst3::int32 offset, vst3::ParamValue value);
    // The last value reported for id, or NaN.
    double last(vst3::ParamID id) const;
    // Empties every queue, keeping the queues and their room.
    void clearPoints();
    // The queues holding points.
    int changed() const;

    std::deque<ParamQueue> queues;
};

// The loaded module and its factory.
class Vst3Module
{
  public:
    explicit Vst3Module(const std::string& path);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    vst3::IPluginFactory* factory() const { return pluginFactory; }
    // The factory as version 3, or null.
    vst3::IPluginFactory3* factory3() const { return pluginFactory3; }
    // The class id of class 0.
    const char* classId() const { return firstClass.cid; }
    void* symbol(const char* name) const { return library.symbol(name); }

  private:
    korvel::PluginLibrary library;
    vst3::IPluginFactory* pluginFactory = nullptr;
    vst3::IPluginFactory3* pluginFactory3 = nullptr;
    vst3::PClassInfo firstClass{};
};

// One instance, set up as Ardour does: the component created, initialised,
// asked for its controller (the same object here), which is given a handler
// and initialised too; stereo buses; processing set up. activate() switches
// it on. The destructor switches it off, terminates both roles and releases
// everything.
class Vst3Instance
{
  public:
    Vst3Instance(Vst3Module& module, double sampleRate, int maxBlockSize);
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    vst3::IComponent* component() const { return componentPart; }
    vst3::IAudioProcessor* processor() const { return processorPart; }
    vst3::IEditController* controller() const { return controllerPart; }
    vst3::IUnitInfo* units() const { return unitPart; }

    void activate();

    // Processes one block of `frames` frames from in/out buffers the
    // caller owns, with these input changes (may be null); the output
    // changes of the block are kept in outputChanges. Allocates nothing once
    // every parameter the plug-in reports has had its queue.
    vst3::tresult processBlock(const float* left, const float* right, float* outLeft,
                               float* outRight, int frames, ParamChanges* changes = nullptr);
    // The whole signal in place, in blocks of blockSize; `changes` go with
    // the first block.
    void process(std::vector<float>& left, std::vector<float>& right, int blockSize,
                 ParamChanges* changes = nullptr);

    std::vector<std::uint8_t> state();
    vst3::tresult setState(const std::vector<std::uint8_t>& bytes);

    ParamChanges outputChanges;

  private:
    vst3::IComponent* componentPart = nullptr;
    vst3::IAudioProcessor* processorPart = nullptr;
    vst3::IEditController* controllerPart = nullptr;
    vst3::IUnitInfo* unitPart = nullptr;
    bool active = false;
};

// The text of a String128.
std::string text(const vst3::char16* string);

} // namespace vst3test
