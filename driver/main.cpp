/*
 * Hands the command line to driver::run, whose result becomes the exit status.
 */
#include "driver/driver.hpp"

int main(int argc, char** argv) {
    return driver::run(argc, argv);
}
