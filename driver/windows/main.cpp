// The program's entry on Windows: the arguments come as UTF-16 and go to the driver as UTF-8.
#include "driver/driver.hpp"
#include "driver/windows/native.hpp"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(driver::native::narrow(argv[i]));
    }
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1); // and the ending null
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return driver::run(argc, pointers.data());
}
