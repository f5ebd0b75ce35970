// ipfw: the Linux stand-in for the packet filter's command-line tool.
//
// Accepts the add and delete command lines the firewall engine builds,
// compiles each rule into the kernel's record layout and keeps the kernel's
// list in the state folder, so that the rule reader gets back exactly what a
// kernel would hold. Exit statuses follow sysexits as the real tool's do.
#include <string>
#include <vector>

#include "IpfwTool.h"

int main(int argc, char** argv)
{
    return ipfw::runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
