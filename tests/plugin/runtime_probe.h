// The interface of the runtime probe: a library linked exactly as a plug-in
// is (the runtime support, the link options, the export list), whose only
// export, VSTPluginMain, hands out this table instead of an effect record.
// The runtime support test drives the probe through it.
#pragma once

#include <cstddef>

extern "C" {

struct RuntimeProbe
{
    // new (std::nothrow) char[size] and delete[] of its result.
    void* (*newBytes)(std::size_t size);
    void (*deleteBytes)(void* block);
    // new (std::nothrow) of a type aligned to 256 bytes, and its delete.
    void* (*newAligned)();
    void (*deleteAligned)(void* block);
    // Reads a function-local static whose initialiser takes a while; returns
    // its value (42) and counts how often the initialiser ran.
    int (*readSlowStatic)();
    int (*slowStaticInitialisations)();
    // The probe's own calls of the wrapped mathematics functions.
    double (*exp)(double);
    double (*exp2)(double);
    double (*log)(double);
    double (*log2)(double);
    double (*pow)(double, double);
    // Makes and returns the length of a std::string built from text, through
    // the string code the runtime support instantiates.
    std::size_t (*stringLength)(const char* text);
    // Reads std::string::at past the end: a would-be throw, which aborts.
    char (*stringAtPastEnd)();
};

} // extern "C"
