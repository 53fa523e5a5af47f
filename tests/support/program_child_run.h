#pragma once
// The part of a program child that is the same on every system: what runs in
// the child once its standard streams go where `child` says (linux/ and
// windows/ program_child.cpp make the child and set the streams).
#include "program_child.h"

namespace kvtest {

// Sets the child's environment, wires the program's parts as program_child.h
// tells and runs run_program; returns its status (after_run has seen it).
int run_the_program(const ProgramChild& child);

}  // namespace kvtest
