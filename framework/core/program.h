// A preset the host can select by index.
#pragma once

#include <string>
#include <vector>

namespace tamber {

// name:   the program's name as shown to the host.
// values: plain values; entry i belongs to parameter index i. Its length need
//         not match the number of parameters: applying the program touches only
//         the parameters it has a value for.
struct Program
{
    std::string name;
    std::vector<float> values;
};

} // namespace tamber
