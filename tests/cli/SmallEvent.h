// A small event written through the ROOT API: its run numbers and a few
// space points set by its event number, so every event's documents differ.
#ifndef VEXIL_TESTS_CLI_SMALLEVENT_H
#define VEXIL_TESTS_CLI_SMALLEVENT_H

#include <string>

namespace clitest {

// Trun (run 4242, subrun eventNo / 10) and the T_true and T_rec trees.
void WriteSmallEvent(const std::string& path, int eventNo);

} // namespace clitest

#endif
