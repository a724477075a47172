// The library handle: what it finds in a plug-in library, the errors it
// names, and that a closed or moved-from handle answers with an error rather
// than reaching a library that is gone.
#include "host/plugin_library.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace korvel {
namespace {

std::string fakePath(const std::string& variant)
{
    return std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_" + variant + ".so";
}

// The message of the HostError that `action` throws, or "" after a failure.
template <typename Action> std::string errorOf(Action action)
{
    try {
        action();
    } catch (const HostError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no HostError";
    return "";
}

TEST(PluginLibrary, FindsTheEntryPointAndOtherSymbols)
{
    PluginLibrary library(fakePath("good"));
    EXPECT_TRUE(library.isOpen());
    EXPECT_EQ(library.path(), fakePath("good"));
    EXPECT_NE(library.entryPoint(), nullptr);
    EXPECT_NE(library.symbol("fakePluginLog"), nullptr);
    EXPECT_EQ(library.symbol("noSuchSymbol"), nullptr);
}

TEST(PluginLibrary, NamesTheFileAndTheProblem)
{
    const std::string missing = "/nonexistent/plugin.so";
    std::string message = errorOf([&] { PluginLibrary library(missing); });
    EXPECT_NE(message.find("cannot load plug-in '" + missing + "'"), std::string::npos) << message;

    const std::string noEntry = fakePath("no_entry");
    PluginLibrary library(noEntry);
    message = errorOf([&] { library.entryPoint(); });
    EXPECT_NE(message.find("'" + noEntry + "' is not a VST 2.4 plug-in"), std::string::npos)
        << message;
}

TEST(PluginLibrary, RefusesOnceClosedOrMovedFrom)
{
    PluginLibrary library(fakePath("good"));
    PluginLibrary moved(std::move(library));
    EXPECT_TRUE(moved.isOpen());
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(library.symbol("fakePluginLog"), nullptr);
    EXPECT_NE(errorOf([&] { library.entryPoint(); }).find("is closed"), std::string::npos);

    moved.close();
    EXPECT_FALSE(moved.isOpen());
    moved.close(); // a second close has nothing to do
    EXPECT_NE(errorOf([&] { moved.entryPoint(); }).find("is closed"), std::string::npos);

    // A handle assigned over an open one closes that one first.
    PluginLibrary first(fakePath("good"));
    first = PluginLibrary(fakePath("refuses"));
    EXPECT_EQ(first.path(), fakePath("refuses"));
    EXPECT_NE(first.entryPoint(), nullptr);
}

} // namespace
} // namespace korvel
