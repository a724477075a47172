// What every part of korvel-render shares: its two kinds of failure and a
// few text helpers for its messages.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace korvel {

// A mistake on the command line (an unknown option, preset, parameter or
// choice, a value out of range): exit status 2.
class UsageError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A failure while rendering (a file that cannot be read or written, a
// plug-in that does not load): exit status 1.
class RenderError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& text);
// ASCII letters only: names and units are ASCII, and the C locale decides.
std::string lowerCase(std::string text);
std::string joined(const std::vector<std::string>& items);

} // namespace korvel
